#pragma once
// The install of a downloaded PresentMon package: the package is opened with read
// sharing only and checked through that open file, then Intel's own installer runs
// it (visible, waited for) while the file stays held, so what msiexec installs is
// what was checked. Afterwards the components are detected again.
#include <stop_token>
#include <string>

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

class PresentMonInstallerState;

// The thread "presentmon-install": check, install, re-check, then the task is over.
// The wait for the installer's window ends at `ending` (the process's): the installer
// stays open for the user, and the next start detects what it installed.
void run_presentmon_install(platform::Platform& platform, PresentMonInstallerState& state,
                            const std::string& package, std::stop_token ending = {});

}  // namespace kova::measure
