#include "platform/sim/desktop/sim_desktop_dialogs.h"

#include "platform/paths.h"

namespace kova::platform::sim {
namespace {

std::string kind_text(FileDialogKind kind) {
  switch (kind) {
    case FileDialogKind::Folder: return "选择文件夹";
    case FileDialogKind::OpenFile: return "打开文件";
    case FileDialogKind::SaveFile: return "保存文件";
  }
  return "";
}

}  // namespace

SysResult<std::optional<std::string>> SimDesktopDialogs::show(const FileDialogRequest& request) {
  if (auto code = faults_.check("IFileDialog::Show")) return sys_fail(*code);
  std::optional<std::string> answer;
  bool scripted = false;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(request);
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
      scripted = true;
    }
  }
  if (!scripted) answer = accept_default(request);
  log("对话框「" + kind_text(request.kind) + "」" + (request.title.empty() ? "" : " " + request.title) + ": " +
      (answer ? *answer : "已取消"));
  return answer;
}

std::optional<std::string> SimDesktopDialogs::accept_default(const FileDialogRequest& request) {
  if (request.kind == FileDialogKind::OpenFile) return std::nullopt;
  auto documents = environment_.known_folder(KnownFolder::Documents);
  if (request.kind == FileDialogKind::SaveFile) {
    if (!request.default_path || request.default_path->empty()) return std::nullopt;
    if (paths::is_absolute(*request.default_path)) return request.default_path;
    if (!documents) return std::nullopt;
    return paths::join(*documents, *request.default_path);
  }
  // A folder dialog opens at its start folder when that is a folder, else in the
  // documents folder, and "Select Folder" takes the folder it shows.
  if (request.default_path) {
    auto meta = files_.metadata(*request.default_path);
    if (meta && meta->is_directory) return request.default_path;
  }
  if (!documents) return std::nullopt;
  return *documents;
}

SysResult<void> SimDesktopDialogs::reveal_in_file_manager(const std::string& path) {
  if (auto code = faults_.check("SHOpenFolderAndSelectItems")) return sys_fail(*code);
  if (!files_.metadata(path)) return sys_fail(win32::kFileNotFound);
  {
    std::lock_guard lock(mutex_);
    revealed_.push_back(path);
  }
  log("在文件管理器中显示: " + path);
  return {};
}

void SimDesktopDialogs::queue_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(path));
}

std::vector<FileDialogRequest> SimDesktopDialogs::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<std::string> SimDesktopDialogs::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

void SimDesktopDialogs::set_log(std::function<void(const std::string& line)> log) {
  std::lock_guard lock(mutex_);
  log_ = std::move(log);
}

void SimDesktopDialogs::log(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard lock(mutex_);
    log = log_;
  }
  if (log) log(line);
}

}  // namespace kova::platform::sim
