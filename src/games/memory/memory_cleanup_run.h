#pragma once
// One memory cleanup: both system snapshots around the trimming of every safe
// background target, the totals and the outcome word, in a manual run without a
// game the system cache cleanup on top, and the report kept as the last one. One run
// at a time per process; a second is refused at once, never queued.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "games/memory/memory_settings.h"
#include "games/memory/memory_snapshots.h"
#include "games/memory/system_cache_cleanup.h"
#include "games/memory/working_set_trim.h"
#include "json/record.h"

namespace kova::games {
struct GamesContext;
}

namespace kova::games::memory {

inline constexpr std::string_view kMemoryLastReportFile = "memory-last-report.json";
inline constexpr std::string_view kCleanupBusy = "内存清理正在进行，请等待当前清理完成。";
inline constexpr std::string_view kCleanupStoppedByQuit = "应用正在退出，内存清理已在目标之间停止，未写入报告。";

struct MemoryCleanupReport {
  std::uint64_t completed_at_unix_ms = 0;
  MemoryMode mode = MemoryMode::strong;
  bool game_active = false;
  MemorySystemSnapshot before_system;
  MemorySystemSnapshot after_system;
  std::uint64_t working_set_released_bytes = 0;
  std::int64_t available_memory_delta_bytes = 0;
  std::int64_t commit_delta_bytes = 0;
  std::vector<MemoryCleanupTargetReport> targets;
  std::uint64_t cleanup_completed_targets = 0;
  std::uint64_t cleanup_failed_targets = 0;
  std::uint64_t cleanup_skipped_targets = 0;
  std::uint64_t priority_warning_targets = 0;
  std::uint64_t priority_notice_targets = 0;
  bool automatic = false;
  std::optional<SystemCacheCleanupReport> system_cache;
  std::optional<std::string> system_cache_error;
  std::string outcome;
  std::string warning;

  bool operator==(const MemoryCleanupReport&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using R = MemoryCleanupReport;
    return record<R>("MemoryCleanupReport", field("completed_at_unix_ms", &R::completed_at_unix_ms),
                     field("mode", &R::mode), field("game_active", &R::game_active),
                     field("before_system", &R::before_system), field("after_system", &R::after_system),
                     field("working_set_released_bytes", &R::working_set_released_bytes),
                     field("available_memory_delta_bytes", &R::available_memory_delta_bytes),
                     field("commit_delta_bytes", &R::commit_delta_bytes), field("targets", &R::targets),
                     field_or("cleanup_completed_targets", &R::cleanup_completed_targets, 0ull),
                     field_or("cleanup_failed_targets", &R::cleanup_failed_targets, 0ull),
                     field_or("cleanup_skipped_targets", &R::cleanup_skipped_targets, 0ull),
                     field_or("priority_warning_targets", &R::priority_warning_targets, 0ull),
                     field_or("priority_notice_targets", &R::priority_notice_targets, 0ull),
                     field_or("automatic", &R::automatic, false), optional_field("system_cache", &R::system_cache),
                     optional_field("system_cache_error", &R::system_cache_error), field("outcome", &R::outcome),
                     field("warning", &R::warning));
  }
};

// The released sum and the five counts from the target reports that are not now
// protected, then the outcome:
// "no_measurable_gain" turns "effective" only beside a system cache report that did
// not fail. The run and the status's re-reading of a stored report both use it.
void settle_cleanup_totals(MemoryCleanupReport& report);

// A manual run (the command) or an automatic one; blocks the calling thread, which
// works below normal priority for the run. `stop` (the process's ending) ends it
// between two targets: no system cache cleanup follows and no report is written.
Result<MemoryCleanupReport> memory_optimizer_cleanup(GamesContext& context, bool automatic,
                                                     const std::stop_token& stop = {});

Result<MemoryCleanupReport> read_memory_cleanup_report(std::string_view text);
// The data folder's "memory-last-report.json", replaced atomically.
Result<void> save_memory_last_report(GamesContext& context, const MemoryCleanupReport& report);

}  // namespace kova::games::memory
