#pragma once
// The hardware-tuning commands: the recovery status of the banner above every page,
// the candidate plan, runner and replay, the backend action with its restores, and
// the retired commands, which read their inputs and answer the paused message.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> hardware_recovery_commands(app::ProcessServices& services);

// The candidate plan, runner and replay and the search simulation: pure computation over the values the page
// sends; nothing here touches hardware or keeps state between calls.
std::vector<app::CommandSpec> hardware_candidate_commands();
// After the candidate rows: `hardware_tuning_sensor_backend_action`, then the retired
// discovery, Intel XTU launch and install page, PawnIO installer, sensor preflight,
// collection and baseline.
std::vector<app::CommandSpec> hardware_backend_commands(app::ProcessServices& services);
// `hardware_tuning_pawnio_installer`: takes the installer state, then decodes
// "action", and answers the paused message; the state is never touched.
app::CommandSpec pawnio_installer_command();

}  // namespace kova::ipc
