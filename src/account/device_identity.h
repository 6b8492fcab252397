#pragma once
// The machine's anonymous identity for the account service: the device id from the
// firmware's system UUID (or else the permanent address of the one physical wired
// adapter) and the legacy id from the installation's MachineGuid, each the lower-case
// hexadecimal SHA-256 of a prefixed text. Read only; nothing is kept or worked around.
#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/platform.h"

namespace kova::account {

struct DeviceIdentity {
  std::string device_id;
  std::string legacy_device_id;
  bool operator==(const DeviceIdentity&) const = default;
};

inline constexpr std::size_t kSmbiosDataLimit = 4u << 20;
inline constexpr std::size_t kInterfaceRowLimit = 4096;

Result<DeviceIdentity> build_device_identity(platform::Platform& platform);
// Over the raw data read_smbios_table returns; falls back to the adapter only when an
// end-of-table structure follows a type-1 structure without a usable UUID.
Result<std::string> read_smbios_device_id(std::span<const std::uint8_t> raw, platform::NetworkInterfaces& interfaces);
Result<std::string> read_permanent_ethernet_id(platform::NetworkInterfaces& interfaces);

}  // namespace kova::account
