#pragma once
// The machine identity of the write-channel records: the CPU's vendor string, family,
// model and stepping, and the BIOS version and baseboard product as SMBIOS reports
// them (absent when it reports none). A record is honoured only on the machine whose
// fingerprint it carries.
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "tuning/platform_inventory.h"

namespace kova::tuning::vav {

struct HardwareFingerprint {
  std::string vendor_id;
  std::uint32_t family = 0;
  std::uint32_t model = 0;
  std::uint32_t stepping = 0;
  std::optional<std::string> bios_version;
  std::optional<std::string> baseboard_product;

  // Texts byte for byte; absent equals only absent.
  bool operator==(const HardwareFingerprint&) const = default;

  static auto json_record() {
    using F = HardwareFingerprint;
    using namespace kova::json;
    return record<F>("HardwareFingerprint", field("vendor_id", &F::vendor_id),
                     field("family", &F::family), field("model", &F::model),
                     field("stepping", &F::stepping), optional_field("bios_version", &F::bios_version),
                     optional_field("baseboard_product", &F::baseboard_product));
  }
};

inline HardwareFingerprint hardware_fingerprint_from_platform(const PlatformBaseline& inventory) {
  return {inventory.cpu.vendor_id,        inventory.cpu.family,
          inventory.cpu.model,            inventory.cpu.stepping,
          inventory.firmware.bios_version, inventory.firmware.baseboard_product};
}

}  // namespace kova::tuning::vav
