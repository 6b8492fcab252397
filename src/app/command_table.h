#pragma once
// Every front-end command by name, with its mode and the owning subsystem's
// operation. A command whose owner is not built yet is simply absent.
#include <vector>

#include "app/dispatcher.h"
#include "platform/platform.h"

namespace kova::app {

std::vector<CommandSpec> command_table(platform::Platform& platform);

}  // namespace kova::app
