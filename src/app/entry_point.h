#pragma once
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/platform.h"
#include "platform/shell.h"

namespace kova::app {

// The runtime sidecar reads its own switches from the whole argument list.
Result<void> run_runtime_sidecar_mode(platform::Platform& platform, const std::vector<std::string>& args);

// `main` of the executable: writes "main_enter", then runs the sidecar, the first mode
// of the switch table found, or the desktop start. Returns the process's exit code.
int kova_main(platform::Platform& platform, platform::shell::Shell& shell, const std::vector<std::string>& args);

}  // namespace kova::app
