#pragma once
// The front end's game commands: CPU Set topology and manual selection, each game's
// runtime policy with its fullscreen flag, and the game library.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

// cpu_topology, cpu_selection_get, cpu_selection_save {cpuSetIds},
// game_policy_get {gameId}, game_policy_save {policy}: synchronous.
// game_list, game_add {req}, game_remove {id}, game_update {id, enablePrelaunch},
// game_detect_process {processName}: synchronous; game_list_processes: on the pool.
std::vector<app::CommandSpec> game_commands(app::ProcessServices& services);

// cpu_intelligence {request: "status" | "calibrate"} (asynchronous, sends
// "cpu-calibration-progress"), core_isolation_global_get,
// core_isolation_global_save {enabled, physicalCores, preferredCpuSetIds},
// core_isolation_recommend {physicalCores}: the calibration and core isolation.
std::vector<app::CommandSpec> cpu_intelligence_commands(app::ProcessServices& services);

// background_list (synchronous), background_selection_save {autoManageEnabled, rules}
// and background_history_clear (on the pool): the background isolation rules.
std::vector<app::CommandSpec> background_rule_commands(app::ProcessServices& services);

}  // namespace kova::ipc
