#pragma once
// The install of a downloaded PresentMon package: the package is copied into a folder
// made fresh for it that only administrators and SYSTEM can write, checked through the
// copy's handle that shares reading only, then Intel's own installer runs it (visible,
// waited for) while that handle stays open, so what msiexec installs is what was
// checked. Afterwards the components are detected again.
#include <stop_token>
#include <string>

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

class PresentMonInstallerState;

// The folder the package is handed to msiexec from, in the temporary folder.
inline constexpr const char* kPresentMonHandOverPrefix = "kova-presentmon-installer-";

// The thread "presentmon-install": check, install, re-check, then the task is over.
// The wait for the installer's window ends at `ending` (the process's): the installer
// stays open for the user, and the next start detects what it installed.
void run_presentmon_install(platform::Platform& platform, PresentMonInstallerState& state,
                            const std::string& package, std::stop_token ending = {});

}  // namespace kova::measure
