#pragma once
// The application's own update command, `app_update`.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> app_update_commands(app::ProcessServices& services);

}  // namespace kova::ipc
