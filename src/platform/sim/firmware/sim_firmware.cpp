/*
 * Answers firmware table requests with bytes made afresh from the machine's state for each
 * accepted request. system_firmware_table checks the fault, then the request, then asks
 * smbios_data, which decodes raw_table when it is set and otherwise runs built_table. built_table
 * lays out one Structure at a time, filling its area and strings before append_to copies them to
 * the table. Offsets are not checked against the area, so each write has to fit the length the
 * Structure was made with.
 */
#include "platform/sim/firmware/sim_firmware.h"

#include <sodium.h>

#include <algorithm>
#include <string>

#include "platform/sys_error.h"
#include "storage/uuid.h"

namespace kova::platform::sim {
namespace {

constexpr std::uint8_t kBiosLength = 0x1A;
constexpr std::uint8_t kSystemLength = 0x1B;
constexpr std::uint8_t kBaseboardLength = 0x0F;
constexpr std::uint8_t kMemoryDeviceLength = 0x28;
constexpr std::uint64_t kExtendedSizeFrom = 0x7FFF;

// One structure being laid out: its formatted area, then its strings.
class Structure {
 public:
  Structure(std::uint8_t type, std::uint8_t length, std::uint16_t handle) : area_(length, 0) {
    area_[0] = type;
    area_[1] = length;
    put16(2, handle);
  }
  void put8(std::size_t at, std::uint8_t v) { area_[at] = v; }
  // Low byte first, as SMBIOS stores its numbers: 0x7FFF at 0x0C gives FF at 0x0C and 7F at 0x0D.
  void put16(std::size_t at, std::uint16_t v) {
    area_[at] = static_cast<std::uint8_t>(v);
    area_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void put32(std::size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  }
  // The string's index at `at`; an absent or empty one is 0.
  void put_string(std::size_t at, const std::optional<std::string>& s) {
    if (!s || s->empty()) return;
    // Indexes count from 1 in call order, with no gap for a skipped string: a BIOS with only
    // version and release_date gets 1 at 0x05 and 2 at 0x08, while 0x04 stays 0.
    strings_.push_back(*s);
    area_[at] = static_cast<std::uint8_t>(strings_.size());
  }
  void append_to(std::vector<std::uint8_t>& out) const {
    out.insert(out.end(), area_.begin(), area_.end());
    for (const std::string& s : strings_) {
      out.insert(out.end(), s.begin(), s.end());
      out.push_back(0);
    }
    // The last string's NUL and one more end the set. Without strings two NULs are still needed,
    // or a reader looking for the double NUL would run on into the next structure.
    if (strings_.empty()) out.push_back(0);
    out.push_back(0);
  }

 private:
  std::vector<std::uint8_t> area_;
  std::vector<std::string> strings_;
};

std::vector<std::uint8_t> built_table(const SimFirmware& f) {
  std::vector<std::uint8_t> table;
  // Handles follow the order of writing: BIOS 0, system 1, baseboard 2, slots from 3, then the end
  // structure. With two slots the end gets 5.
  std::uint16_t handle = 0;
  const SimBiosIdentity bios = f.bios.value_or(SimBiosIdentity{});
  Structure type0(0, kBiosLength, handle++);
  type0.put_string(0x04, bios.vendor);
  type0.put_string(0x05, bios.version);
  type0.put_string(0x08, bios.release_date);
  type0.append_to(table);
  const auto board = [&](std::uint8_t type, std::uint8_t length,
                         const std::optional<SimBoardIdentity>& id) {
    const SimBoardIdentity names = id.value_or(SimBoardIdentity{});
    Structure s(type, length, handle++);
    s.put_string(0x04, names.manufacturer);
    s.put_string(0x05, names.product);
    s.put_string(0x06, names.version);
    s.append_to(table);
  };
  {
    const SimBoardIdentity names = f.system.value_or(SimBoardIdentity{});
    Structure s(1, kSystemLength, handle++);
    s.put_string(0x04, names.manufacturer);
    s.put_string(0x05, names.product);
    s.put_string(0x06, names.version);
    // Text that parse_uuid cannot read leaves the field all zero, just as an absent UUID does.
    if (const auto uuid = f.system_uuid ? storage::parse_uuid(*f.system_uuid) : std::nullopt) {
      // From SMBIOS 2.6 on, the first three fields are stored little-endian.
      const bool little_endian = f.smbios_version.size() > 1 &&
                                 (f.smbios_version[0] > 2 || (f.smbios_version[0] == 2 && f.smbios_version[1] >= 6));
      storage::UuidBytes stored = *uuid;
      if (little_endian) {
        // Bytes 00 11 22 33 44 55 66 77 become 33 22 11 00 55 44 77 66; the last eight keep their
        // order.
        std::reverse(stored.begin(), stored.begin() + 4);
        std::reverse(stored.begin() + 4, stored.begin() + 6);
        std::reverse(stored.begin() + 6, stored.begin() + 8);
      }
      for (std::size_t i = 0; i < stored.size(); ++i) s.put8(0x08 + i, stored[i]);
    }
    s.append_to(table);
  }
  board(2, kBaseboardLength, f.baseboard);
  for (const SimMemorySlot& slot : f.memory_slots) {
    Structure s(17, kMemoryDeviceLength, handle++);
    // A 16384 MiB module goes straight into the word at 0x0C. One of 32768 puts 0x7FFF there,
    // which sends the reader to 0x1C for the real size; the cap keeps that field's top bit clear.
    if (slot.size_mb >= kExtendedSizeFrom) {
      s.put16(0x0C, static_cast<std::uint16_t>(kExtendedSizeFrom));
      s.put32(0x1C, static_cast<std::uint32_t>(std::min<std::uint64_t>(slot.size_mb, 0x7FFFFFFF)));
    } else {
      s.put16(0x0C, static_cast<std::uint16_t>(slot.size_mb));
    }
    s.put8(0x0E, slot.form_factor);
    s.put_string(0x10, slot.device_locator);
    s.put_string(0x11, slot.bank_locator);
    s.put8(0x12, slot.memory_type);
    s.put16(0x15, slot.speed_mts);
    s.put_string(0x17, slot.manufacturer);
    s.put_string(0x1A, slot.part_number);
    s.put16(0x20, slot.configured_speed_mts);
    s.append_to(table);
  }
  Structure(127, 4, handle).append_to(table);

  // The 8-byte raw header, then the table.
  std::vector<std::uint8_t> out(8 + table.size(), 0);
  out[1] = f.smbios_version.size() > 0 ? f.smbios_version[0] : 0;
  out[2] = f.smbios_version.size() > 1 ? f.smbios_version[1] : 0;
  // Counts the table without the 8 header bytes. Firmware with no strings and no slots gives 28 +
  // 29 + 17 + 6 = 80, so the field reads 50 00 00 00 and the answer is 88 bytes long.
  const auto length = static_cast<std::uint32_t>(table.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(table.begin(), table.end(), out.begin() + 8);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> smbios_data(const SimFirmware& firmware) {
  if (!firmware.raw_table) return built_table(firmware);
  const std::string& text = *firmware.raw_table;
  // Four Base64 characters hold three bytes. The extra 3 covers a partial group and keeps the
  // buffer non-empty for empty text; the resize below cuts it to what was decoded.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

FirmwareTableAnswer SimFirmwareTables::system_firmware_table(std::uint32_t provider,
                                                             std::uint32_t table_id,
                                                             std::span<std::uint8_t> buffer) {
  if (auto code = machine_.faults().check("GetSystemFirmwareTable")) return {0, *code};
  if (provider != kFirmwareProviderRsmb || table_id != 0) return {0, win32::kInvalidFunction};
  const auto data = machine_.with_state(MachineArea::firmware, [](const MachineState& s) {
    return s.firmware ? smbios_data(*s.firmware) : std::nullopt;
  });
  // A machine without firmware and one whose raw_table cannot be decoded look the same to the
  // caller.
  if (!data) return {0, win32::kInvalidFunction};
  const auto size = static_cast<std::uint32_t>(data->size());
  // Nothing is copied into a short buffer. The returned size says how much is needed, so a caller
  // can ask with an empty buffer first.
  if (buffer.size() < data->size()) return {size, win32::kInsufficientBuffer};
  std::copy(data->begin(), data->end(), buffer.begin());
  return {size, 0};
}

}  // namespace kova::platform::sim
