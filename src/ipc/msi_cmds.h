#pragma once
// The front end's MSI device manager command.
#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

// msi_device_manager {req}: runs on the blocking pool.
app::CommandSpec msi_device_manager_command(app::ProcessServices& services);

}  // namespace kova::ipc
