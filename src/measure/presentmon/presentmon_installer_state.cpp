/*
 * Builds the starting status and hands out copies of the current one under the mutex, so a reader
 * cannot see a half-made `update`.
 */
#include "measure/presentmon/presentmon_installer_state.h"

namespace kova::measure {

PresentMonInstallerStatus initial_installer_status() { return PresentMonInstallerStatus{}; }

PresentMonInstallerState::PresentMonInstallerState(PresentMonPackagePin pin)
    : pin_(std::move(pin)), status_(initial_installer_status()) {}

PresentMonInstallerStatus PresentMonInstallerState::snapshot() const {
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace kova::measure
