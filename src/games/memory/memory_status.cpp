#include "games/memory/memory_status.h"

#include "games/games_context.h"
#include "games/governor/process_names.h"
#include "games/memory/cleanup_targets.h"
#include "platform/paths.h"
#include "storage/data_folder.h"

namespace kova::games::memory {
namespace {

void add_auto_state(GamesContext& context, MemoryOptimizerStatus& status) {
  auto view = memory_auto_cleanup_state(context.state.memory_auto);
  status.auto_cleanup_running = view.running;
  status.auto_cleanup_last_skip = std::move(view.last_skip);
}

// Any failure on the way reads as no report.
std::optional<MemoryCleanupReport> read_last_report(GamesContext& context) {
  auto folder = storage::app_data_dir(context.platform.environment);
  if (!folder) return std::nullopt;
  auto text = context.platform.files.read_file(platform::paths::join(*folder, kMemoryLastReportFile));
  if (!text) return std::nullopt;
  auto report = read_memory_cleanup_report(*text);
  if (!report) return std::nullopt;
  return std::move(*report);
}

ProcessMemorySnapshot unmeasured(const MemoryCleanupCandidate& target, std::string reason) {
  ProcessMemorySnapshot out;
  out.pid = target.pid;
  out.process_name = target.process_name;
  out.creation_time = target.creation_time;
  out.eligible = false;
  out.reason = std::move(reason);
  return out;
}

}  // namespace

void remark_protected_targets(MemoryCleanupReport& report) {
  for (auto& target : report.targets) {
    if (!governor::is_protected_process_name(target.process_name)) continue;
    target.now_protected = true;
    target.status = "protected";
    target.priority_error.reset();
    target.cleanup_error.reset();
    target.error.reset();
  }
  settle_cleanup_totals(report);
}

Result<MemoryOptimizerStatus> memory_optimizer_status(GamesContext& context) {
  MemoryOptimizerStatus status;
  auto settings = load_memory_settings(context);
  if (!settings) return std::unexpected(settings.error());
  auto system = read_system_memory(context.platform);
  if (!system) return std::unexpected(system.error());
  auto selected = select_memory_targets(context);
  if (!selected) return std::unexpected(selected.error());
  for (const auto& target : *selected) {
    auto snapshot = snapshot_memory_target(context.platform, target.pid, target.process_name, target.creation_time,
                                           target.exe_path);
    status.targets.push_back(snapshot ? std::move(*snapshot) : unmeasured(target, snapshot.error().message));
  }
  add_auto_state(context, status);
  status.last_cleanup = read_last_report(context);
  if (status.last_cleanup) remark_protected_targets(*status.last_cleanup);
  status.available = true;
  status.settings = std::move(*settings);
  status.system = std::move(*system);
  status.selected_process_count = status.running_target_count = status.targets.size();
  return status;
}

MemoryOptimizerStatus fallback_memory_status(GamesContext& context, const std::string& message) {
  MemoryOptimizerStatus status;
  if (auto settings = load_memory_settings(context)) {
    status.settings = std::move(*settings);
  } else {
    status.settings.saved_at_unix_ms = context.platform.clock.unix_ms_or_zero();
  }
  add_auto_state(context, status);
  if (auto system = read_system_memory(context.platform)) status.system = std::move(*system);
  status.error = message;
  return status;
}

}  // namespace kova::games::memory
