#pragma once
// The memory optimizer's commands.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

// All four run on the blocking pool: they wait on counters, pauses and flushing writes.
// memory_optimizer_status: the status, or its fallback record; never rejected for its
//   content.
// memory_optimizer_save_settings {eleven camelCase keys}: the saved settings.
// memory_optimizer_cleanup: a manual cleanup run's report.
// memory_optimizer_system_cache_cleanup {level}: the system cache cleanup's report.
std::vector<app::CommandSpec> memory_commands(app::ProcessServices& services);

}  // namespace kova::ipc
