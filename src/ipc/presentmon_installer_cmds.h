#pragma once
// The PresentMon installer's commands: its status, the user's cancel, and the start
// of a download or an install.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> presentmon_installer_commands(app::ProcessServices& services);

}  // namespace kova::ipc
