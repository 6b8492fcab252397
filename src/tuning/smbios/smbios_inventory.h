#pragma once
// What the platform reports take from SMBIOS: the version, the BIOS, system and
// baseboard identity strings (types 0, 1, 2; the last structure of a type decides) and
// the installed memory modules (type 17). A malformed structure fails the whole
// parse, there is no partial inventory; odd values inside a well-formed structure
// (placeholders, unknown codes, unreported sizes) become absent fields, "Unknown"
// names or skipped devices.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "platform/firmware.h"

namespace kova::tuning {

struct SmbiosMemoryDevice {
  std::uint64_t size_mb = 0;
  std::string memory_type;
  std::string form_factor;
  std::optional<std::string> device_locator;
  std::optional<std::string> bank_locator;
  std::optional<std::string> manufacturer;
  std::optional<std::string> part_number;
  std::optional<std::uint16_t> speed_mts;
  std::optional<std::uint16_t> configured_speed_mts;

  bool operator==(const SmbiosMemoryDevice&) const = default;
};

struct SmbiosInventory {
  std::optional<std::uint8_t> smbios_major;
  std::optional<std::uint8_t> smbios_minor;
  std::optional<std::string> bios_vendor;
  std::optional<std::string> bios_version;
  std::optional<std::string> bios_release_date;
  std::optional<std::string> system_manufacturer;
  std::optional<std::string> system_product;
  std::optional<std::string> system_version;
  std::optional<std::string> baseboard_manufacturer;
  std::optional<std::string> baseboard_product;
  std::optional<std::string> baseboard_version;
  // Every type-17 structure, populated or not; stops at the largest value.
  std::uint64_t memory_device_slots = 0;
  std::vector<SmbiosMemoryDevice> memory_devices;

  bool operator==(const SmbiosInventory&) const = default;
};

// Pure over the raw data `read_smbios_table` returns (header and table).
Result<SmbiosInventory> parse_smbios_inventory(std::span<const std::uint8_t> data);
// Reads the table, then parses it; the read's error is returned unchanged.
Result<SmbiosInventory> read_smbios_inventory(platform::Firmware& firmware);

// The JSON forms the platform reports embed (keys in this order, absent as null):
// the eleven identity keys, and one memory device.
json::Value smbios_identity_json(const SmbiosInventory& inventory);
json::Value smbios_memory_device_json(const SmbiosMemoryDevice& device);

}  // namespace kova::tuning
