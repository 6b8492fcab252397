#pragma once
// msiexec.exe of the simulated machine: "/i PACKAGE" opens the package's installer
// window and does what the person at the machine answers next (see
// SimInstallerAnswer; nobody queued an answer: they click through). Only the
// simulated vendor's PresentMon package installs, and it installs PresentMon 2.4.1.0
// as its vendor builds it: both services running, the API libraries and the console,
// each signed. Exit codes as msiexec's: 0, 1602 (cancelled by the user), 1603 (fatal
// error), 1619 (package cannot be opened), 1620 (not a valid package), 1639 (bad
// command line).
#include <string>

#include "platform/files.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/processes/sim_system_programs.h"

namespace kova::platform::sim {

inline constexpr int kMsiUserExit = 1602;
inline constexpr int kMsiInstallFailure = 1603;
inline constexpr int kMsiPackageOpenFailed = 1619;
inline constexpr int kMsiPackageInvalid = 1620;
inline constexpr int kMsiInvalidCommandLine = 1639;

ProgramBehaviour msiexec_program(SimMachine& machine, FileSystem& files, std::string program_files);

}  // namespace kova::platform::sim
