#pragma once
// The setup hook's last step: a start with "--resource-check-game" or
// "--resource-check-desktop" declares and starts the fixed resource acceptance run.
#include "app/desktop_services.h"
#include "platform/shell.h"

namespace kova::app {

// A message fails the application's setup.
Result<void> start_resource_check(platform::shell::AppHandle& app, DesktopServices& services);

}  // namespace kova::app
