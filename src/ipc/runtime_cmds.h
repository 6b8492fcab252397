#pragma once
// "runtime_sidecar_start", "runtime_sidecar_status", "runtime_sidecar_stop": the
// front end's view of the runtime sidecar.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> runtime_sidecar_commands(app::ProcessServices& services);

}  // namespace kova::ipc
