#include "games/probes/running_game.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"
#include "games/library/game_library.h"
#include "games/probes/probe_text.h"
#include "games/runtime/journal_files.h"
#include "storage/process_identity.h"

namespace kova::games::probes {

namespace {

constexpr std::size_t kImagePathUnits = 32768;

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_exe_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

struct Candidate {
  std::uint32_t pid = 0;
  std::string image_path;
};

}  // namespace

std::string normalize_game_path(platform::FileSystem& files, std::string_view path) {
  return runtime::normalize_path_for_compare(files, path);
}

Result<RunningGameTarget> find_running_game_process(GamesContext& context, std::string_view game_id) {
  auto library = load_game_library(context);
  if (!library) return std::unexpected(library.error());
  const GameEntry* entry = nullptr;
  for (const auto& game : *library) {
    if (game.id == game_id) {
      entry = &game;
      break;
    }
  }
  if (entry == nullptr) return fail("游戏库中不存在该游戏");
  platform::Platform& p = context.platform;
  const std::string exe_name = entry->process_name + ".exe";
  const std::string path_key = normalize_game_path(p.files, entry->exe_path);
  auto own_session = storage::process_session_id(p.processes, p.processes.current_process_id());
  if (!own_session) return std::unexpected(own_session.error());

  auto listed = storage::list_processes_checked(p.processes);
  if (!listed) return fail(std::string(storage::kProcessListFailed) + listed.error().message);
  std::vector<Candidate> kept;
  for (const auto& process : *listed) {
    if (!same_exe_name(process.exe_name, exe_name)) continue;
    auto session = p.processes.session_id(process.pid);
    if (!session || *session != *own_session) continue;
    auto image = storage::query_process_image_path(p.processes, process.pid);
    if (!image || normalize_game_path(p.files, *image) != path_key) continue;
    kept.push_back({process.pid, std::move(*image)});
  }
  if (kept.empty()) return fail("未找到与游戏库完整路径一致的运行中游戏进程");
  if (kept.size() > 1) return fail("检测到多个相同游戏实例，短时验证拒绝猜测目标");
  auto created = storage::process_creation_time(p.processes, kept[0].pid);
  if (!created) return std::unexpected(created.error());
  return RunningGameTarget{entry->id, entry->name, exe_name, std::move(kept[0].image_path), *created, kept[0].pid};
}

LimitedProcess::LimitedProcess(LimitedProcess&& other) noexcept
    : processes_(std::exchange(other.processes_, nullptr)), handle_(other.handle_) {}

LimitedProcess::~LimitedProcess() {
  if (processes_ != nullptr) static_cast<void>(processes_->close_handle(handle_));
}

Result<LimitedProcess> open_process_limited_set(platform::Processes& processes, std::uint32_t pid) {
  auto handle =
      processes.open_process(pid, platform::kProcessQueryLimitedInformation | platform::kProcessSetInformation);
  if (!handle) return fail("无法取得游戏进程的受限设置权限: " + system_error_text(handle.error()));
  return LimitedProcess(processes, *handle);
}

Result<std::uint64_t> read_handle_creation_time(platform::Processes& processes, platform::ProcessHandle process) {
  auto times = processes.process_times(process);
  if (!times) return fail("读取游戏进程创建时间失败: " + system_error_text(times.error()));
  return times->creation;
}

Result<void> verify_process_image_path(platform::Platform& platform, platform::ProcessHandle process,
                                       const RunningGameTarget& target) {
  auto created = read_handle_creation_time(platform.processes, process);
  if (!created) return std::unexpected(created.error());
  if (*created != target.creation_time) return fail("游戏 PID 已复用，拒绝继续验证");
  auto image = platform.processes.full_image_name(process, kImagePathUnits);
  if (!image) return fail("读取游戏进程完整路径失败: " + system_error_text(image.error()));
  if (normalize_game_path(platform.files, text::utf16_to_utf8(*image)) !=
      normalize_game_path(platform.files, target.image_path)) {
    return fail("打开句柄后的游戏路径发生变化，拒绝继续验证");
  }
  return {};
}

}  // namespace kova::games::probes
