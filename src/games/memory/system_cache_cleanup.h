#pragma once
// The system cache cleanup: the working sets of all processes, the file cache, the
// modified and standby lists, the registry cache and identical physical pages,
// through ntdll's system-information call with privileges 5 and 13 enabled on the
// process token only for the run. Nothing it purges can be put back; the report is
// the only record of it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "games/memory/memory_snapshots.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace kova::games {
struct GamesContext;
}

namespace kova::games::memory {

enum class SystemCacheCleanupLevel { ultimate, standby_only, modified_and_standby, system_working_sets_modified_and_standby };

}  // namespace kova::games::memory

template <>
struct kova::json::Enum<kova::games::memory::SystemCacheCleanupLevel> {
  using L = kova::games::memory::SystemCacheCleanupLevel;
  static constexpr std::pair<std::string_view, L> variants[] = {
      {"ultimate", L::ultimate},
      {"standby_only", L::standby_only},
      {"modified_and_standby", L::modified_and_standby},
      {"system_working_sets_modified_and_standby", L::system_working_sets_modified_and_standby}};
};

namespace kova::games::memory {

// The `warning` of every report.
extern const std::string_view kSystemCacheNotice;

struct SystemCacheCleanupReport {
  std::uint64_t completed_at_unix_ms = 0;
  SystemCacheCleanupLevel level = SystemCacheCleanupLevel::ultimate;
  bool game_active = false;
  MemorySystemSnapshot before_system;
  MemorySystemSnapshot after_system;
  bool system_working_sets_completed = false;
  bool file_cache_flush_completed = false;
  bool modified_flush_completed = false;
  bool standby_purge_completed = false;
  bool low_priority_standby_purge_completed = false;
  bool registry_reconciliation_completed = false;
  bool physical_memory_combine_completed = false;
  std::int64_t available_memory_delta_bytes = 0;
  std::vector<std::string> errors;
  std::string outcome;  // "completed", "partial" or "failed"
  std::string warning;

  bool operator==(const SystemCacheCleanupReport&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using R = SystemCacheCleanupReport;
    return record<R>("SystemCacheCleanupReport", field("completed_at_unix_ms", &R::completed_at_unix_ms),
                     field("level", &R::level), field("game_active", &R::game_active),
                     field("before_system", &R::before_system), field("after_system", &R::after_system),
                     field("system_working_sets_completed", &R::system_working_sets_completed),
                     field("file_cache_flush_completed", &R::file_cache_flush_completed),
                     field("modified_flush_completed", &R::modified_flush_completed),
                     field("standby_purge_completed", &R::standby_purge_completed),
                     field("low_priority_standby_purge_completed", &R::low_priority_standby_purge_completed),
                     field("registry_reconciliation_completed", &R::registry_reconciliation_completed),
                     field("physical_memory_combine_completed", &R::physical_memory_combine_completed),
                     field("available_memory_delta_bytes", &R::available_memory_delta_bytes),
                     field("errors", &R::errors), field("outcome", &R::outcome), field("warning", &R::warning));
  }
};

// One run at `level`, on the calling (blocking) thread. It first waits for the
// process-wide system cache lock and holds it for the whole run, so runs never
// overlap on the token's privileges; a caller that holds the memory cleanup lock
// takes it after that one. A report whenever both snapshots were taken and ntdll's
// two functions were found, whatever the steps and privileges did.
Result<SystemCacheCleanupReport> memory_optimizer_system_cache_cleanup(GamesContext& context,
                                                                       SystemCacheCleanupLevel level);

}  // namespace kova::games::memory
