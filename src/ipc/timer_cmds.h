#pragma once
// "timer_precision": the timer page's command; "timer_scan_status": whether a scan runs
// and what the last one ended with.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> timer_commands(app::ProcessServices& services);

}  // namespace kova::ipc
