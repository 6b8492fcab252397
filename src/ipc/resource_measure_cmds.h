#pragma once
// The resource-session rows of the measurement group: "measure_runtime_resource_baseline"
// and "runtime_resource_baseline_status".
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> resource_measure_commands(app::ProcessServices& services);

}  // namespace kova::ipc
