#pragma once
// The simulated machine's firmware: what its SMBIOS table describes, or the table
// itself byte for byte.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova::platform::sim {

struct SimBiosIdentity {
  std::optional<std::string> vendor;
  std::optional<std::string> version;
  std::optional<std::string> release_date;

  bool operator==(const SimBiosIdentity&) const = default;
};

// The system's or the baseboard's identity strings.
struct SimBoardIdentity {
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> version;

  bool operator==(const SimBoardIdentity&) const = default;
};

// One memory slot (an SMBIOS memory device); `size_mb` 0 is an empty slot. Types and
// form factors are SMBIOS codes.
struct SimMemorySlot {
  std::uint64_t size_mb = 0;
  std::uint8_t memory_type = 0x02;
  std::uint8_t form_factor = 0x02;
  std::uint16_t speed_mts = 0;
  std::uint16_t configured_speed_mts = 0;
  std::optional<std::string> device_locator;
  std::optional<std::string> bank_locator;
  std::optional<std::string> manufacturer;
  std::optional<std::string> part_number;

  bool operator==(const SimMemorySlot&) const = default;
};

struct SimFirmware {
  // [major, minor]
  std::vector<std::uint8_t> smbios_version = {3, 5};
  std::optional<SimBiosIdentity> bios;
  std::optional<SimBoardIdentity> system;
  std::optional<SimBoardIdentity> baseboard;
  std::vector<SimMemorySlot> memory_slots;
  // The system UUID (any text form parse_uuid reads) of the type-1 structure, stored
  // as SMBIOS 2.6 and later store it; absent: all zero, as boards without one report.
  std::optional<std::string> system_uuid;
  // Base64 of the raw SMBIOS data ('RSMB' header and table); when set, answered as it
  // is in place of the table built from the members above.
  std::optional<std::string> raw_table;

  bool operator==(const SimFirmware&) const = default;
};

}  // namespace kova::platform::sim
