#include "ipc/memory_cmds.h"

#include <optional>
#include <string>
#include <type_traits>

#include "games/memory/memory_cleanup_run.h"
#include "games/memory/memory_settings.h"
#include "games/memory/memory_status.h"
#include "games/memory/system_cache_cleanup.h"
#include "ipc/task_failure.h"

namespace kova::ipc {
namespace {

using games::memory::MemorySettingsRequest;

// The eleven values in their fixed order; the first that is missing or does not fit
// its type answers the call before any range check.
Result<MemorySettingsRequest> decode_settings_request(app::CommandInputs& in) {
  MemorySettingsRequest r;
  std::optional<Error> error;
  auto read = [&](std::string_view key, auto& member) {
    if (error) return;
    auto value = in.required<std::remove_reference_t<decltype(member)>>(key);
    if (value) member = *value;
    else error = value.error();
  };
  read("mode", r.mode);
  read("backgroundMemoryPriorityEnabled", r.background_memory_priority_enabled);
  read("autoCleanupEnabled", r.auto_cleanup_enabled);
  read("autoCleanupThresholdPercent", r.auto_cleanup_threshold_percent);
  read("autoCleanupCommitThresholdPercent", r.auto_cleanup_commit_threshold_percent);
  read("autoCleanupIntervalSeconds", r.auto_cleanup_interval_seconds);
  read("autoCleanupCooldownSeconds", r.auto_cleanup_cooldown_seconds);
  read("autoCleanupMinGameUptimeSeconds", r.auto_cleanup_min_game_uptime_seconds);
  read("autoCleanupMaxDiskQueueLength", r.auto_cleanup_max_disk_queue_length);
  read("autoCleanupMaxPageFaultsPerSecond", r.auto_cleanup_max_page_faults_per_second);
  read("autoCleanupMaxDiskWriteBytesPerSecond", r.auto_cleanup_max_disk_write_bytes_per_second);
  if (error) return std::unexpected(*error);
  return r;
}

}  // namespace

std::vector<app::CommandSpec> memory_commands(app::ProcessServices& services) {
  auto context = [&services] {
    return games::games_context(services.platform, services.writer, services.games_state);
  };
  return {
      {"memory_optimizer_status", app::CommandMode::Async,
       [context](app::CommandInputs&) -> Result<json::Value> {
         return as_task("内存状态读取任务失败: ", [&]() -> Result<json::Value> {
           auto games = context();
           auto status = games::memory::memory_optimizer_status(games);
           if (!status) return json::encode(games::memory::fallback_memory_status(games, status.error().message));
           return json::encode(*status);
         });
       }},
      // Runs on the blocking pool: the save's atomic write flushes.
      {"memory_optimizer_save_settings", app::CommandMode::Async,
       [context](app::CommandInputs& in) -> Result<json::Value> {
         auto request = decode_settings_request(in);
         if (!request) return std::unexpected(request.error());
         auto games = context();
         auto saved = games::memory::validate_memory_settings(games, *request);
         if (!saved) return std::unexpected(saved.error());
         return json::encode(*saved);
       }},
      {"memory_optimizer_cleanup", app::CommandMode::Async,
       [context, &services](app::CommandInputs&) -> Result<json::Value> {
         return as_task("内存清理任务失败: ", [&]() -> Result<json::Value> {
           auto games = context();
           auto report = games::memory::memory_optimizer_cleanup(games, false, services.ending.get_token());
           if (!report) return std::unexpected(report.error());
           return json::encode(*report);
         });
       }},
      {"memory_optimizer_system_cache_cleanup", app::CommandMode::Async,
       [context](app::CommandInputs& in) -> Result<json::Value> {
         auto level = in.required<games::memory::SystemCacheCleanupLevel>("level");
         if (!level) return std::unexpected(level.error());
         return as_task("系统缓存实验任务失败: ", [&]() -> Result<json::Value> {
           auto games = context();
           auto report = games::memory::memory_optimizer_system_cache_cleanup(games, *level);
           if (!report) return std::unexpected(report.error());
           return json::encode(*report);
         });
       }},
  };
}

}  // namespace kova::ipc
