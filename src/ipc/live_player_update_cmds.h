#pragma once
// The live-player component's update commands: the check, the download, the install and
// the uninstall.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> live_player_update_commands(app::ProcessServices& services);

}  // namespace kova::ipc
