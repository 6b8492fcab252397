#pragma once
// The pure decisions of the inventory: a device's display name from what its Enum key
// holds, and the group that says whether switching its interrupt mode is advised,
// allowed with care, or refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msi/msi_device.h"

namespace kova::msi {

// The display name from the raw name (FriendlyName, else DeviceDesc), the service and
// the hardware IDs. An INF reference ("@oem1.inf,%desc%;Plain name") gives its plain
// part; what is left unresolved falls back to the service, the first hardware ID or a
// fixed text.
std::string derive_device_name(std::string_view raw_name, std::string_view service,
                               const std::vector<std::string>& hardware_ids);

struct MsiClassification {
  MsiDeviceGroup group = MsiDeviceGroup::protected_;
  bool writable = false;
  std::string reason;
};

// `class_guid` lower-cased; `msi_supported` the override's value (nullopt when there is
// none, or when it cannot be read as a number).
MsiClassification classify_msi_device(bool started, std::uint32_t problem_code,
                                      std::string_view class_guid, bool capability_present,
                                      std::optional<std::uint32_t> msi_supported);

}  // namespace kova::msi
