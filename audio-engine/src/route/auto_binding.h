#pragma once
// Which binding wins when several bound games run while the route runs, and the gate
// that keeps the managed route (an automatic takeover of a game's audio) switched off.
// Both are pure: they touch no file, device or route.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "documents/uuid_text.h"
#include "engine/engine_error.h"

namespace kova::audio {

// One running game whose binding is enabled, applies automatically and names the
// route profile the route runs with.
struct RouteBindingCandidate {
  std::string game_id;
  std::string game_name;
  Uuid preset_id;
  std::uint8_t conflict_priority = 0;  // higher wins
  bool operator==(const RouteBindingCandidate&) const = default;
};

struct NoRouteBinding {
  bool operator==(const NoRouteBinding&) const = default;
};
struct ChosenRouteBinding {
  RouteBindingCandidate chosen;
  std::vector<std::string> other_names;  // the other candidates' names, in sorted order
  bool operator==(const ChosenRouteBinding&) const = default;
};
struct RouteBindingConflict {
  std::vector<std::string> names;  // those sharing the highest priority, in sorted order
  std::uint8_t priority = 0;
  bool operator==(const RouteBindingConflict&) const = default;
};
using RouteBindingChoice = std::variant<NoRouteBinding, ChosenRouteBinding, RouteBindingConflict>;

// Highest priority first, equal priorities by game id in byte order; one entry per
// game id; a single winner, or the tie.
RouteBindingChoice pick_route_binding(std::vector<RouteBindingCandidate> candidates);

// Succeeds only when takeover is available and the copy-route diagnostic is on. The
// commands pass false for the takeover: it does not exist, so this always refuses.
EngineResult<void> managed_route_unavailable(bool takeover_available,
                                             bool copy_diagnostics_enabled);

}  // namespace kova::audio
