#pragma once
// Frame measurement commands: the PresentMon capability record and one frame
// sampling of a library game through the runtime sidecar.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> frame_sampling_commands(app::ProcessServices& services);

}  // namespace kova::ipc
