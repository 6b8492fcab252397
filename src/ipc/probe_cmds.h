#pragma once
// "runtime_probe" {req}: one runtime probe on the blocking pool, answered with its
// report or its message.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

std::vector<app::CommandSpec> runtime_probe_commands(app::ProcessServices& services);

}  // namespace kova::ipc
