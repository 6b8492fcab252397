#pragma once
// The record background hard isolation keeps per isolated process instance: one
// document in "background-snapshots" with the instance's identity and its scheduling
// before and after the isolation, and the test that tells a running process's state
// against it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "platform/environment.h"

namespace kova::games::background {

struct BackgroundSnapshotKey {
  std::uint64_t creation_time = 0;  // FILETIME of the process
  std::uint32_t pid = 0;
  bool operator==(const BackgroundSnapshotKey&) const = default;
};

struct ProcessSnapshot {
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::string process_name;  // normalized
  std::vector<std::uint32_t> original_cpu_set_ids;
  std::vector<std::uint32_t> applied_cpu_set_ids;
  std::optional<std::uint64_t> original_affinity;
  std::optional<std::uint64_t> applied_affinity;  // absent: an isolation by CPU Sets alone
  std::uint64_t saved_at = 0;

  static auto json_record() {
    using S = ProcessSnapshot;
    using json::field;
    using json::optional_field;
    return json::record<S>("ProcessSnapshot", field("pid", &S::pid), field("creation_time", &S::creation_time),
                           field("process_name", &S::process_name),
                           field("original_cpu_set_ids", &S::original_cpu_set_ids),
                           field("applied_cpu_set_ids", &S::applied_cpu_set_ids),
                           optional_field("original_affinity", &S::original_affinity),
                           optional_field("applied_affinity", &S::applied_affinity), field("saved_at", &S::saved_at));
  }
};

// White space trimmed at both ends, A-Z lowered; every other byte kept.
std::string normalize_process_name(std::string_view name);

// APPDATA\Brumel\background-snapshots; "." in place of an unset or unreadable APPDATA.
std::string background_snapshot_dir(platform::Environment& environment);
std::string background_snapshot_path(platform::Environment& environment, const BackgroundSnapshotKey& key);

inline constexpr std::string_view kChangedWithMask = "后台调度已被其他程序修改，停止覆盖并保留快照";
inline constexpr std::string_view kChangedCpuSetsOnly = "CPU Sets 已被其他程序修改，停止覆盖并保留快照";

// `between`: no default CPU Sets and the original mask, while the original had CPU Sets.
// The isolation clears the CPU Sets before it sets the mask and the restore puts the
// mask back before the CPU Sets, so this is where either of this program's own two-step
// writes stops when it is cut off; the restore finishes it.
enum class BackgroundState { original, applied, between };
// Original is tested first: a process whose two states coincide counts as original.
// Anything else is a change by another program, refused with its text.
Result<BackgroundState> classify_background_state(const std::vector<std::uint32_t>& current_ids,
                                                  std::uint64_t current_mask, const ProcessSnapshot& snapshot);

}  // namespace kova::games::background
