#pragma once
// "resident_status": the resident monitor's current status.
#include <vector>

#include "app/dispatcher.h"

namespace kova::ipc {

std::vector<app::CommandSpec> resident_commands();

}  // namespace kova::ipc
