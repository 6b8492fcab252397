#pragma once
// The GPU priority maintainer of the governor: once per tick it gives back the
// instances that are no longer targets, writes new ones (journal first), verifies the
// tracked ones every 5 s (30 s once stable), re-asserts an owned class only within
// the drift and rate limits, retries a failed first write after 5, 15, 30 and then
// every 60 s, and answers one outcome per target.
#include <optional>
#include <string>
#include <vector>

#include "games/games_context.h"
#include "games/gpu_priority/gpu_priority_journal.h"
#include "games/gpu_priority/gpu_priority_state.h"

namespace kova::games::governor {
struct GpuPriorityTarget;
}

namespace kova::games::gpu_priority {

inline constexpr const char* kRetryWait = "retry_wait";
inline constexpr std::string_view kWritesBlocked = "GPU 优先级恢复未完成，阻止新写入: ";

// Takes runtime_write_lock for its whole run; never fails, every failure is the phase
// and error of its target's outcome (in the order of the targets).
std::vector<runtime::RuntimeKindOutcome> maintain_game_gpu_priority(
    GamesContext& context, GpuPriorityState& state,
    const std::vector<governor::GpuPriorityTarget>& targets);

// Gives one tracked instance back: its original class when the maintainer wrote one
// and the class is still the maintainer's, then forgets it. A gone process only loses
// its journal. A failure keeps the entry and its journal.
std::optional<std::string> release_gpu_priority_instance(GamesContext& context,
                                                         GpuPriorityState& state,
                                                         const PriorityInstanceKey& key,
                                                         const GpuWriteGuard& held);

}  // namespace kova::games::gpu_priority
