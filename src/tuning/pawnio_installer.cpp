#include "tuning/pawnio_installer.h"

namespace kova::tuning {

Result<json::Value> hardware_tuning_pawnio_installer(const PawnIoInstallerState&,
                                                     PawnIoInstallerAction) {
  return fail(kHardwareTuningPaused);
}

}  // namespace kova::tuning
