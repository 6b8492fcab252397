#include "tuning/intel_voltage_transaction/hardware_key.h"

#include <string_view>

#include "storage/sha256.h"
#include "tuning/intel_pawnio/module_image.h"

namespace kova::tuning::voltage {

HardwareKey hardware_key_from_baseline(const PlatformBaseline& baseline) {
  return {baseline.cpu.vendor_id,        baseline.cpu.brand,
          baseline.cpu.family,           baseline.cpu.model,
          baseline.cpu.stepping,         baseline.firmware.baseboard_product,
          baseline.firmware.bios_version};
}

bool hardware_key_equals(const HardwareKey& a, const HardwareKey& b) { return a == b; }

BackendIdentity current_voltage_backend_identity() {
  const auto image = pawnio_msr_module_image();
  return {kVoltageBackendId, kVoltageBackendProtocol,
          storage::sha256_upper_hex(
              std::string_view(reinterpret_cast<const char*>(image.data()), image.size()))};
}

BackendIdentity legacy_voltage_backend_identity() {
  return {kVoltageBackendId, kVoltageBackendProtocol, kPawnIoModuleSha256};
}

}  // namespace kova::tuning::voltage
