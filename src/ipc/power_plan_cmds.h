#pragma once
// "power_plan": the power-plan page's one command. It decodes the request, checks the
// arguments its action needs, and runs the power-plan operation; every success
// answers the status view, every failure one message.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> power_plan_commands(app::ProcessServices& services);

}  // namespace kova::ipc
