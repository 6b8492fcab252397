#pragma once
// The application shell's hand-off to a verified package's installer: the one
// installer of the ZIP is written into a folder made fresh for it in the user's
// temporary folder that only administrators and SYSTEM can write, read whole again
// through a handle that shares reading only and compared with the SHA-256 of the
// bytes that came out of the package, and opened by the Windows shell in the install
// mode "passive" while that handle keeps writers out. Once the shell has it running
// the process ends with code 0; nothing here writes the installed application.
#include <functional>
#include <string_view>

#include "core/result.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "platform/shell_execute.h"
#include "update/app_update_state.h"

namespace kova::update {

// "/P" is the passive install, "/UPDATE" tells the setup that it replaces a version.
inline constexpr std::string_view kInstallerParameters = "/P /UPDATE";
inline constexpr std::string_view kInstallerFolderPrefix = "kova-update-installer-";
// The verified package waiting for its install, in the temporary folder.
inline constexpr std::string_view kStagedUpdatePrefix = "kova-verified-update-";

struct InstallerHandOffPlatform {
  platform::FileSystem& files;
  platform::Environment& environment;
  platform::Random& random;
  platform::Processes& processes;  // names the installer's folder
  platform::ShellExecutor& shell;
  // Ends the process with the code; returns only where no process ends (a test).
  std::function<void(int code)> end_process;
};

// The failure is "NSIS 安装器启动失败：" followed by what went wrong. Success is
// answered only when `end_process` returned.
Result<void> launch_update_installer(const InstallerHandOffPlatform& platform,
                                     const AppRelease& release, std::string_view package);

}  // namespace kova::update
