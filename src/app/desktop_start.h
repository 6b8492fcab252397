#pragma once
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kova::app {

// The desktop start: builds the desktop application and runs its event loop on the
// calling (main) thread until it ends.
void run(platform::Platform& platform, const std::vector<std::string>& args);

}  // namespace kova::app
