#pragma once
// The automatic game binding: after each refresh of the resident status, while the
// route runs, the preset bound to the running game with the highest priority goes to
// the route; with no bound game, or a tie at the top, the route goes back to the
// manual parameters. It never starts or stops the route or changes its endpoints; it
// pushes to the route thread only when the target differs from what the route carries.
#include <string>
#include <vector>

#include "core/result.h"
#include "documents/bindings.h"
#include "documents/uuid_text.h"
#include "ipc/audio_state.h"
#include "route/auto_binding.h"

namespace kova::ipc {

// What the binding reads of one running game.
struct RunningGame {
  std::string game_id;
  std::string game_name;
};

// The running games (in their order) whose binding is enabled, automatic and names
// `route_profile_id`.
std::vector<audio::RouteBindingCandidate> collect_bound_running_games(const std::vector<RunningGame>& running,
                                                                      const audio::Bindings& bindings,
                                                                      const audio::Uuid& route_profile_id);

// Success, or why nothing was applied (the caller prints it; the page never sees it).
Result<void> auto_apply_game_binding(AudioState& state, const std::vector<RunningGame>& running);

}  // namespace kova::ipc
