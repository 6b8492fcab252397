#pragma once
// The text that ties stored Vav documents to one machine: CPU identity, then firmware
// and board as SMBIOS reports them. Compared byte for byte.
#include <string>

#include "tuning/platform_inventory.h"

namespace kova::tuning::vav {

// "vendor_id:family:model:stepping:bios_version:baseboard_product"; an absent SMBIOS
// part is empty, so a machine without SMBIOS data ends in "::".
std::string vav_hardware_key(const PlatformBaseline& inventory);

}  // namespace kova::tuning::vav
