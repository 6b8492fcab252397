#pragma once
// Firmware tables as GetSystemFirmwareTable hands them out.
#include <cstdint>
#include <span>

namespace kova::platform {

// 'RSMB': the raw SMBIOS data.
inline constexpr std::uint32_t kFirmwareProviderRsmb = 0x52534D42;

// What one call answers: the size of the table (when the buffer is too small, the
// size it needs, and nothing is copied), or 0 on failure with the last error.
struct FirmwareTableAnswer {
  std::uint32_t size = 0;
  std::uint32_t last_error = 0;
};

class Firmware {
 public:
  virtual ~Firmware() = default;
  // GetSystemFirmwareTable(provider, table_id, buffer, buffer size); an empty buffer
  // asks for the size.
  virtual FirmwareTableAnswer system_firmware_table(std::uint32_t provider, std::uint32_t table_id,
                                                    std::span<std::uint8_t> buffer) = 0;
};

}  // namespace kova::platform
