#pragma once
// What the GPU priority maintainer keeps between governor ticks: the instances it
// wrote or found at their target, the last failed attempt of each target it could not
// write yet, and the text that blocks every new write while a restore is unfinished.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "games/runtime/kind_state.h"

namespace kova::games::gpu_priority {

using runtime::PriorityInstanceKey;

// D3DKMT scheduling priority classes the maintainer writes.
inline constexpr std::uint32_t kGpuHigh = 4;
inline constexpr std::uint32_t kGpuRealtime = 5;

// One tracked instance in the shape every runtime kind shares: `image_path` is the
// image path read before the first write, `original`/`current`/`target` the classes,
// `applied_by_tool` the maintainer's ownership (it wrote the class and holds a
// journal), `rewrite_due` the time a re-assertion is due (0: none), `detail` the
// message shown with the phase.
struct GpuInstanceState : runtime::RuntimeInstanceState {
  // Consecutive failed re-assertions; their count sets the next retry delay.
  std::uint32_t reassert_failures = 0;
};

// The last failed first write of a target instance that is not tracked.
struct GpuWriteFailure {
  std::string message;
  std::uint64_t retry_at = 0;  // 0 when not retryable
  std::uint64_t policy_revision = 0;
  std::uint32_t attempts = 0;  // consecutive, for this revision
  bool retryable = false;
};

struct GpuPriorityState {
  // While set, tracked instances go on being verified but nothing new is written.
  std::optional<std::string> restore_blocked;
  std::map<PriorityInstanceKey, GpuInstanceState> instances;
  std::map<PriorityInstanceKey, GpuWriteFailure> failures;
  // What the last call could not release of the instances it was no longer given.
  std::optional<std::string> release_error;
};

}  // namespace kova::games::gpu_priority
