#pragma once
// The hardware-tuning commands that stay live while tuning is paused: the recovery
// status of the banner above every page, and the PawnIO installer's row.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> hardware_recovery_commands(app::ProcessServices& services);

// The candidate plan, runner and replay and the search simulation: pure computation over the values the page
// sends; nothing here touches hardware or keeps state between calls.
std::vector<app::CommandSpec> hardware_candidate_commands();
// `hardware_tuning_pawnio_installer`: takes the installer state, then decodes
// "action", and answers the paused message; the state is never touched.
app::CommandSpec pawnio_installer_command();

}  // namespace kova::ipc
