/*
 * Joins CPU and firmware fields with colons in a fixed order; changing the order or separator
 * would stop previously stored keys from matching.
 */
#include "tuning/vav_rounds/vav_hardware_key.h"

namespace kova::tuning::vav {

std::string vav_hardware_key(const PlatformBaseline& inventory) {
  const PlatformCpu& cpu = inventory.cpu;
  return cpu.vendor_id + ":" + std::to_string(cpu.family) + ":" + std::to_string(cpu.model) + ":" +
         std::to_string(cpu.stepping) + ":" + inventory.firmware.bios_version.value_or("") + ":" +
         inventory.firmware.baseboard_product.value_or("");
}

}  // namespace kova::tuning::vav
