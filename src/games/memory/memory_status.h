#pragma once
// The memory optimizer's status: its settings, the system now, the processes a
// cleanup would trim now, the last stored report re-marked against the protected
// names, and the automatic cleanup's state. It never fails for its content: a
// status that cannot be computed still answers, as the fallback record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/memory/memory_cleanup_run.h"
#include "games/memory/memory_settings.h"
#include "games/memory/memory_snapshots.h"
#include "json/record.h"

namespace kova::games {
struct GamesContext;
}

namespace kova::games::memory {

struct MemoryOptimizerStatus {
  bool available = false;
  MemoryOptimizationSettings settings;
  MemorySystemSnapshot system;
  std::uint64_t selected_process_count = 0;
  std::uint64_t running_target_count = 0;
  std::vector<ProcessMemorySnapshot> targets;
  std::optional<MemoryCleanupReport> last_cleanup;
  bool auto_cleanup_running = false;
  std::optional<std::string> auto_cleanup_last_skip;
  std::optional<std::string> error;

  static auto json_record() {
    using namespace kova::json;
    using S = MemoryOptimizerStatus;
    return record<S>("MemoryOptimizerStatus", field("available", &S::available), field("settings", &S::settings),
                     field("system", &S::system), field("selected_process_count", &S::selected_process_count),
                     field("running_target_count", &S::running_target_count), field("targets", &S::targets),
                     optional_field("last_cleanup", &S::last_cleanup),
                     field("auto_cleanup_running", &S::auto_cleanup_running),
                     optional_field("auto_cleanup_last_skip", &S::auto_cleanup_last_skip),
                     optional_field("error", &S::error));
  }
};

// The full status, or the message of the settings, the system reading or the
// selection.
Result<MemoryOptimizerStatus> memory_optimizer_status(GamesContext& context);
// `available` false with `message`, the settings (defaults when unreadable), the
// system (zeros when unreadable) and the automatic state; never fails.
MemoryOptimizerStatus fallback_memory_status(GamesContext& context, const std::string& message);
// Targets that are protected names now are marked so and left out of the totals and
// the outcome; the rest of the report stays as stored.
void remark_protected_targets(MemoryCleanupReport& report);

}  // namespace kova::games::memory
