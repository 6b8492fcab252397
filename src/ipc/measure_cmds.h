#pragma once
// Frame measurement commands: the PresentMon capability record, one frame sampling
// of a library game through the runtime sidecar, and the capture-chain check with
// "presentmon_conformance_status" (whether one runs and what the last one ended with).
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> frame_sampling_commands(app::ProcessServices& services);

}  // namespace kova::ipc
