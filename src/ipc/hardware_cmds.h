#pragma once
// The hardware-tuning commands that stay live while tuning is paused: the recovery
// status of the banner above every page.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> hardware_recovery_commands(app::ProcessServices& services);

}  // namespace kova::ipc
