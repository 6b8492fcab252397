#pragma once
// The mouse polling-rate command.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> mouse_commands(app::ProcessServices& services);

}  // namespace kova::ipc
