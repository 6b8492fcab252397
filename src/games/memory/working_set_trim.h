#pragma once
// Trimming the working sets of the chosen cleanup targets, one after another: each
// target is measured, its background memory priority lowered under a journal, its
// working set emptied in up to three rounds that stop early once a round frees
// little, and measured again. Every failure ends up as text in the target's report.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "games/memory/background_priority_journal.h"
#include "games/memory/cleanup_targets.h"
#include "games/memory/memory_snapshots.h"
#include "json/record.h"

namespace kova::games {
struct GamesContext;
}

namespace kova::games::memory {

struct MemoryOptimizationSettings;

inline constexpr const char* kTargetBecameInteractive = "目标在清理前变为前台或可见交互进程，已跳过";

struct MemoryCleanupTargetReport {
  std::string process_name;
  std::uint32_t pid = 0;
  std::optional<ProcessMemorySnapshot> before;
  std::optional<ProcessMemorySnapshot> after;
  std::uint64_t working_set_released_bytes = 0;
  std::int64_t private_bytes_delta = 0;
  bool priority_applied = false;
  std::optional<std::string> priority_error;
  std::optional<std::string> priority_notice;
  std::optional<std::string> cleanup_error;
  std::optional<std::string> cleanup_warning;
  std::uint32_t cleanup_rounds = 0;
  bool now_protected = false;
  std::string status;  // "skipped", "cleaned", "cleaned_with_notice" or "failed"
  std::optional<std::string> error;

  bool operator==(const MemoryCleanupTargetReport&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using R = MemoryCleanupTargetReport;
    return record<R>("MemoryCleanupTargetReport", field("process_name", &R::process_name), field("pid", &R::pid),
                     optional_field("before", &R::before), optional_field("after", &R::after),
                     field("working_set_released_bytes", &R::working_set_released_bytes),
                     field("private_bytes_delta", &R::private_bytes_delta),
                     field("priority_applied", &R::priority_applied),
                     optional_field("priority_error", &R::priority_error),
                     optional_field("priority_notice", &R::priority_notice),
                     optional_field("cleanup_error", &R::cleanup_error),
                     optional_field("cleanup_warning", &R::cleanup_warning),
                     field_or("cleanup_rounds", &R::cleanup_rounds, 0u),
                     field_or("now_protected", &R::now_protected, false), field("status", &R::status),
                     optional_field("error", &R::error));
  }
};

// One report per target, in the targets' order. Right before its turn a target that
// became the foreground program, or a visible program that is no browser, is skipped.
// A stop ends the turns between two targets: the reports of those trimmed so far.
std::vector<MemoryCleanupTargetReport> trim_targets_in_turn(GamesContext& context,
                                                            std::vector<MeasuredCleanupCandidate> targets,
                                                            const MemoryOptimizationSettings& settings,
                                                            const std::stop_token& stop = {});
// One target; never fails. The process opened must be the selected instance (same
// creation time), else it is skipped untouched.
MemoryCleanupTargetReport trim_target_working_sets(GamesContext& context, MemoryCleanupCandidate target,
                                                   const MemoryOptimizationSettings& settings);
// A refused access leaves no trace: the priority simply stays.
void record_memory_priority_outcome(const MemoryPriorityOutcome& outcome, MemoryCleanupTargetReport& report);

}  // namespace kova::games::memory
