/*
 * Gives the JSON layer the key names and defaults of the four firmware structs. The SimFirmware
 * layout ties the other three together through its bios, system, baseboard and memory_slots
 * members. Nothing is decoded here; smbios_data does that when the table is asked for.
 */
#pragma once
// The state file's form of the machine's firmware.
#include "json/json.h"
#include "platform/sim/firmware/sim_firmware_state.h"

namespace kova::json {

template <>
struct Record<platform::sim::SimBiosIdentity> {
  static auto layout() {
    using B = platform::sim::SimBiosIdentity;
    return record<B>("SimBiosIdentity", optional_field("vendor", &B::vendor),
                     optional_field("version", &B::version),
                     optional_field("release_date", &B::release_date));
  }
};

// One layout serves both the system and the baseboard, so the two objects take the same keys.
template <>
struct Record<platform::sim::SimBoardIdentity> {
  static auto layout() {
    using B = platform::sim::SimBoardIdentity;
    return record<B>("SimBoardIdentity", optional_field("manufacturer", &B::manufacturer),
                     optional_field("product", &B::product),
                     optional_field("version", &B::version));
  }
};

template <>
struct Record<platform::sim::SimMemorySlot> {
  static auto layout() {
    using S = platform::sim::SimMemorySlot;
    // size_mb is the only member listed without a default. The field_or values repeat the member
    // initialisers of SimMemorySlot, so a default changed in one place has to change in the other.
    return record<S>("SimMemorySlot", field("size_mb", &S::size_mb),
                     field_or("memory_type", &S::memory_type, std::uint8_t{0x02}),
                     field_or("form_factor", &S::form_factor, std::uint8_t{0x02}),
                     field_or("speed_mts", &S::speed_mts, std::uint16_t{0}),
                     field_or("configured_speed_mts", &S::configured_speed_mts, std::uint16_t{0}),
                     optional_field("device_locator", &S::device_locator),
                     optional_field("bank_locator", &S::bank_locator),
                     optional_field("manufacturer", &S::manufacturer),
                     optional_field("part_number", &S::part_number));
  }
};

template <>
struct Record<platform::sim::SimFirmware> {
  static auto layout() {
    using F = platform::sim::SimFirmware;
    // The {3, 5} repeats the initialiser in SimFirmware. raw_table stays Base64 text, and once it
    // is set smbios_data ignores the other members, smbios_version included.
    return record<F>(
        "SimFirmware",
        field_or("smbios_version", &F::smbios_version, std::vector<std::uint8_t>{3, 5}),
        optional_field("bios", &F::bios), optional_field("system", &F::system),
        optional_field("baseboard", &F::baseboard), field_or("memory_slots", &F::memory_slots, {}),
        optional_field("system_uuid", &F::system_uuid),
        optional_field("raw_table", &F::raw_table));
  }
};

}  // namespace kova::json
