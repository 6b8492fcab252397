#pragma once
#include <string>
#include <vector>

#include "app/setup_hook.h"
#include "platform/platform.h"
#include "platform/shell.h"

namespace kova::app {

// The desktop start: assembles the application on the shell (plugins, managed
// states, hooks, command handler), builds it with the application context and runs
// its event loop on the calling (main) thread. Returns the process's exit code.
int run(platform::Platform& platform, platform::shell::Shell& shell, const std::vector<std::string>& args);

// The exit code when the application context cannot be created.
inline constexpr int kContextPanicExitCode = 101;

}  // namespace kova::app
