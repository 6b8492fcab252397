#pragma once
// The install of a downloaded PresentMon package: the package is opened with read
// sharing only and checked through that open file, then Intel's own installer runs
// it (visible, waited for) while the file stays held, so what msiexec installs is
// what was checked. Afterwards the components are detected again.
#include <string>

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

class PresentMonInstallerState;

// The thread "presentmon-install": check, install, re-check, then the task is over.
void run_presentmon_install(platform::Platform& platform, PresentMonInstallerState& state,
                            const std::string& package);

}  // namespace kova::measure
