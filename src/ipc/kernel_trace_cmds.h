#pragma once
// "measure_dpc_isr": per-driver DPC and ISR durations from a kernel trace;
// "dpc_isr_status": whether one runs and what the last one ended with.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> kernel_trace_commands(app::ProcessServices& services);

}  // namespace kova::ipc
