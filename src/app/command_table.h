#pragma once
// Every front-end command by name, with its mode and the owning subsystem's
// operation; each subsystem's command module in src/ipc/ appends its rows.
// A page's call reaches a row this way: the page's bridge script posts it to the
// loopback host (src/platform/shell/loopback_host.cpp; on Windows the WebView2
// message channel, src/platform/win32/shell/webview_host.cpp), the shell core
// (src/platform/shell/shell_core.cpp) hands it to `Dispatcher::invoke_handler`,
// which runs the row's operation (on the blocking pool for an Async row); the
// operation decodes the arguments and calls the subsystem, which reaches Windows
// only through the platform interfaces.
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
