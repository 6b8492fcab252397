/*
 * Carries the result of a background tick as plain values that can be compared and turned into
 * JSON. The members hold no links to the runtime state, so a status stays as it was filled while
 * later ticks go on. Defaults make a fresh object the empty status.
 */
#pragma once
// The background member of the resident status: what one isolation tick found and
// did. The empty status (no mode, no errors, zeros) is what a tick answers while the
// application exits.
#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"

namespace kova::games::background {

struct BackgroundStatus {
  bool game_active = false;
  std::uint64_t selected_processes = 0;
  std::uint64_t excluded_processes = 0;
  bool auto_manage_enabled = false;
  std::uint64_t auto_candidate_instances = 0;
  std::uint64_t auto_applied_instances = 0;
  std::uint64_t auto_rejected_instances = 0;
  std::uint64_t active_instances = 0;
  std::uint64_t applied_instances = 0;
  std::uint64_t history_tuning_events = 0;
  std::uint64_t last_tuning_unix_ms = 0;
  std::uint64_t auto_write_events = 0;
  std::uint64_t last_auto_write_unix_ms = 0;
  // Empty by default, which is how a status without a mode is told from the three named ones.
  std::string management_mode;  // "legacy_compat", "smart", "explicit_rules"
  bool migration_pending = false;
  std::uint64_t rules_revision = 0;
  std::vector<std::string> errors;  // in the order they arose

  // Compares every member, the timestamps and the order of `errors` included, so two statuses with
  // equal counts still differ if only a time moved.
  bool operator==(const BackgroundStatus&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = BackgroundStatus;
    // Each JSON name repeats its member's name. A new member needs its own entry here to be part
    // of the record, whereas the defaulted comparison picks it up by itself.
    return record<S>("BackgroundStatus", field("game_active", &S::game_active),
                     field("selected_processes", &S::selected_processes),
                     field("excluded_processes", &S::excluded_processes),
                     field("auto_manage_enabled", &S::auto_manage_enabled),
                     field("auto_candidate_instances", &S::auto_candidate_instances),
                     field("auto_applied_instances", &S::auto_applied_instances),
                     field("auto_rejected_instances", &S::auto_rejected_instances),
                     field("active_instances", &S::active_instances),
                     field("applied_instances", &S::applied_instances),
                     field("history_tuning_events", &S::history_tuning_events),
                     field("last_tuning_unix_ms", &S::last_tuning_unix_ms),
                     field("auto_write_events", &S::auto_write_events),
                     field("last_auto_write_unix_ms", &S::last_auto_write_unix_ms),
                     field("management_mode", &S::management_mode),
                     field("migration_pending", &S::migration_pending),
                     field("rules_revision", &S::rules_revision), field("errors", &S::errors));
  }
};

}  // namespace kova::games::background
