/*
 * Builds the JSON that stands in the governor's part of the status until a tick has produced real
 * values. The two helpers supply the background and shadow members, and
 * initial_governor_status_values adds the Process Lasso and policy thread members.
 * idle_background_steps also answers with the first two on its ticks.
 */
#include "games/governor/governor_status_values.h"

#include <cstdint>

#include "games/governor/shadow_observation.h"

namespace kova::games::governor {
namespace {
using json::Value;

// All members are present from the start, with zeros, false, an empty mode text and an empty error
// list, so a reader of the status need not handle absent members.
Value empty_background_status() {
  return Value::object({{"game_active", false},
                        {"selected_processes", 0u},
                        {"excluded_processes", 0u},
                        {"auto_manage_enabled", false},
                        {"auto_candidate_instances", 0u},
                        {"auto_applied_instances", 0u},
                        {"auto_rejected_instances", 0u},
                        {"active_instances", 0u},
                        {"applied_instances", 0u},
                        {"history_tuning_events", 0u},
                        {"last_tuning_unix_ms", 0u},
                        {"auto_write_events", 0u},
                        {"last_auto_write_unix_ms", 0u},
                        {"management_mode", ""},
                        {"migration_pending", false},
                        {"rules_revision", 0u},
                        {"errors", Value::array()}});
}

// Null marks a single value there is none of, such as the capture file or the persist error, while
// lists are empty arrays that can be looped over as they are. The required hot frames come from
// the observation's own constant, so the idle status cannot state another threshold than the one
// defined there.
Value idle_governor_shadow_status() {
  return Value::object({{"phase", "idle"},
                        {"game_active", false},
                        {"samples_collected", 0u},
                        {"candidate_instances", 0u},
                        {"active_candidates", 0u},
                        {"suggested_tuning_instances", 0u},
                        {"auto_hot_frames_required", kAutoHotFramesRequired},
                        {"auto_max_hot_frames", 0u},
                        {"protected_instances", 0u},
                        {"unreadable_instances", 0u},
                        {"frames_buffered", 0u},
                        {"frames_persisted", 0u},
                        {"last_flush_unix_ms", 0u},
                        {"capture_file", nullptr},
                        {"persist_error", nullptr},
                        {"leaders", Value::array()},
                        {"auto_candidates", Value::array()}});
}

}  // namespace

GovernorStatusValues initial_governor_status_values() {
  return {
      .background = empty_background_status(),
      .governor_shadow = idle_governor_shadow_status(),
      .process_lasso =
          Value::object({{"detected", false}, {"closeable", false}, {"components", Value::array()}}),
      .worker_cpu = Value::object(
          {{"cpu_set_ids", Value::array()}, {"logical_cpu_indices", Value::array()}, {"error", nullptr}}),
  };
}

}  // namespace kova::games::governor
