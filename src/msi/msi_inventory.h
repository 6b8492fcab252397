#pragma once
// The PCI devices of the machine with their interrupt settings, read afresh from the
// registry and the device tree on every call. Reads only.
#include <vector>

#include "core/result.h"
#include "msi/msi_device.h"
#include "platform/platform.h"

namespace kova::msi {

// Present PCI devices sorted by name (ASCII case ignored, equal names in enumeration
// order). A device whose MSISupported is not a number reads as "unknown"; any other
// failure to read a device's override fails the whole scan.
Result<std::vector<MsiDevice>> scan_msi_devices(platform::Platform& platform);

}  // namespace kova::msi
