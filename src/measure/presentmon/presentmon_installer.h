#pragma once
// The installer's four operations behind the front end's commands: each answers the
// status at once and leaves the long work to the threads "presentmon-download" and
// "presentmon-install", one task at a time. Nothing is downloaded or installed over
// a PresentMon that is already verified, nor over a version that is not.
#include <memory>
#include <stop_token>

#include "core/result.h"
#include "measure/presentmon/presentmon_installer_state.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

PresentMonInstallerStatus presentmon_installer_snapshot(const PresentMonInstallerState& state);
// Raises the cancel request, then the snapshot.
PresentMonInstallerStatus presentmon_installer_cancel(PresentMonInstallerState& state);
// `ending` is the process's: the download stops there as at the user's cancel.
Result<PresentMonInstallerStatus> presentmon_installer_download(platform::Platform& platform,
                                                                const std::shared_ptr<PresentMonInstallerState>& state,
                                                                std::stop_token ending = {});
// `ending` is the process's: the wait for the installer's window ends there (the
// installer, untied, stays open for the user; the next start detects what it installed).
Result<PresentMonInstallerStatus> presentmon_installer_install(platform::Platform& platform,
                                                               const std::shared_ptr<PresentMonInstallerState>& state,
                                                               std::stop_token ending = {});

}  // namespace kova::measure
