#include "platform/sim/desktop/sim_desktop_dialogs.h"

#include "core/text.h"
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
  log("对话框「" + kind_text(request.kind) + "」" + (request.title.empty() ? "" : " " + text::excerpt(request.title)) +
      ": " + (answer ? text::excerpt(*answer) : "已取消"));
  return answer;
}

// The folder at `path` in the machine's own form ("C:\Users\...", "D:\Plans"), when it
// is a folder on one of the machine's drives; a person can pick nothing else.
std::optional<std::string> SimDesktopDialogs::machine_folder(const std::string& path) {
  auto resolved = files_.final_path(path);
  if (!resolved || !resolved->starts_with(paths::kExtendedPrefix)) return std::nullopt;
  std::string folder = resolved->substr(paths::kExtendedPrefix.size());
  if (!paths::is_absolute(folder)) return std::nullopt;
  auto meta = files_.metadata(folder);
  if (!meta || !meta->is_directory) return std::nullopt;
  return folder;
}

std::optional<std::string> SimDesktopDialogs::accept_default(const FileDialogRequest& request) {
  if (request.kind == FileDialogKind::OpenFile) return std::nullopt;
  auto documents = environment_.known_folder(KnownFolder::Documents);
  if (request.kind == FileDialogKind::SaveFile) {
    // The dialog opens in the suggestion's folder when the machine has it, else in
    // the documents folder, with the suggested name filled in; "Save" takes that.
    if (!request.default_path || request.default_path->empty()) return std::nullopt;
    const auto name = paths::file_name(*request.default_path);
    if (!name) return std::nullopt;
    const auto parent = paths::parent(*request.default_path);
    if (parent && !parent->empty()) {
      if (auto folder = machine_folder(*parent)) return paths::join(*folder, *name);
    }
    if (!documents) return std::nullopt;
    return paths::join(*documents, *name);
  }
  // A folder dialog opens at its start folder when that is a folder, else in the
  // documents folder, and "Select Folder" takes the folder it shows.
  if (request.default_path) {
    if (auto folder = machine_folder(*request.default_path)) return folder;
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
  log("在文件管理器中显示: " + text::excerpt(path));
  return {};
}

SysResult<void> SimDesktopDialogs::open_url(const std::string& url) {
  if (auto code = faults_.check("ShellExecuteW")) return sys_fail(*code);
  {
    std::lock_guard lock(mutex_);
    opened_urls_.push_back(url);
  }
  log("打开网址: " + text::excerpt(url));
  return {};
}

std::vector<std::string> SimDesktopDialogs::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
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
