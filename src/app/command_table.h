#pragma once
// Every front-end command by name, with its mode and the owning subsystem's
// operation. A command whose owner is not built yet is simply absent.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::app {

// Each command module (src/ipc/<area>_cmds.h) hands its rows to the table in the
// table's order.
std::vector<CommandSpec> command_table(ProcessServices& services);

// The shell's own rows.
std::vector<CommandSpec> shell_commands();

}  // namespace kova::app
