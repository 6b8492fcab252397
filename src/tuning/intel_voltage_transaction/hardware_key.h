#pragma once
// The identity records of the voltage-offset code: the machine a record belongs to
// (`HardwareKey`) and the backend that wrote it (`BackendIdentity`). A journal or a
// failure record is honoured only on the same machine with the same backend.
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "tuning/platform_inventory.h"

namespace kova::tuning::voltage {

struct HardwareKey {
  std::string vendor;
  std::string brand;
  std::uint32_t family = 0;
  std::uint32_t model = 0;
  std::uint32_t stepping = 0;
  std::optional<std::string> board;
  std::optional<std::string> bios;

  // Numbers as numbers, texts byte for byte, absent only equal to absent.
  bool operator==(const HardwareKey&) const = default;

  static auto json_record() {
    using K = HardwareKey;
    using namespace kova::json;
    return record<K>("HardwareKey", field("vendor", &K::vendor), field("brand", &K::brand),
                     field("family", &K::family), field("model", &K::model),
                     field("stepping", &K::stepping), optional_field("board", &K::board),
                     optional_field("bios", &K::bios));
  }
};

struct BackendIdentity {
  std::string id;
  std::uint32_t protocol = 0;
  std::string module_sha256;

  bool operator==(const BackendIdentity&) const = default;

  static auto json_record() {
    using B = BackendIdentity;
    using namespace kova::json;
    return record<B>("BackendIdentity", field("id", &B::id), field("protocol", &B::protocol),
                     field("module_sha256", &B::module_sha256));
  }
};

inline constexpr const char* kVoltageBackendId = "pawnio_intel_core_offset";
inline constexpr std::uint32_t kVoltageBackendProtocol = 1;

// Plain copies of the inventory's CPU identity and SMBIOS board and BIOS.
HardwareKey hardware_key_from_baseline(const PlatformBaseline& baseline);
bool hardware_key_equals(const HardwareKey& a, const HardwareKey& b);

// The fixed id and protocol with the digest of the module image this program loads,
// hashed on every call.
BackendIdentity current_voltage_backend_identity();
// The identity legacy journals (written before the backend was recorded) were made
// with: the same id and protocol and the carried module's digest.
BackendIdentity legacy_voltage_backend_identity();

}  // namespace kova::tuning::voltage
