#pragma once
// The front end's game commands: CPU Set topology and manual selection, and each
// game's runtime policy with its fullscreen flag.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

// cpu_topology, cpu_selection_get, cpu_selection_save {cpuSetIds},
// game_policy_get {gameId}, game_policy_save {policy}: synchronous.
std::vector<app::CommandSpec> game_commands(app::ProcessServices& services);

}  // namespace kova::ipc
