#pragma once
// The two writes of the GPU priority maintainer to a running game, each after the
// instance's identity is checked again: the first write of a target (journal first,
// exact read-back, an immediate restore when it did not land) and the re-assertion of
// a class the maintainer owns. A Realtime class someone else set is never lowered.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "games/games_context.h"
#include "games/gpu_priority/gpu_priority_journal.h"
#include "games/gpu_priority/gpu_priority_state.h"

namespace kova::games::gpu_priority {

struct GpuWriteRequest {
  PriorityInstanceKey key;
  std::uint64_t policy_revision = 0;
  std::uint32_t level = 0;
};

// The new tracked instance ("applied", or "already_target" when the class was in
// place), or the attempt's failure text. A write that did not land and could not be
// put back also sets `restore_blocked`.
Result<GpuInstanceState> apply_gpu_target(GamesContext& context, GpuPriorityState& state,
                                          const GpuWriteRequest& request,
                                          const GpuWriteGuard& held);

// The class read back once the owned instance holds its target again (written, or
// found in place), or the failure text.
Result<std::uint32_t> reassert_gpu_target(GamesContext& context, const GpuInstanceState& instance,
                                          const GpuWriteGuard& held);

// The instance's class through a fresh limited handle, for the plain verification.
Result<std::uint32_t> read_gpu_class(GamesContext& context, std::uint32_t pid);

}  // namespace kova::games::gpu_priority
