#pragma once
// The memory optimizer's commands.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

// memory_optimizer_system_cache_cleanup {level}: runs on the blocking pool (it waits
// for the system cache lock and pauses between its steps and the last snapshot).
std::vector<app::CommandSpec> memory_commands(app::ProcessServices& services);

}  // namespace kova::ipc
