#include "tuning/smbios/smbios_inventory.h"

#include <array>
#include <limits>
#include <string_view>

#include "core/text.h"
#include "tuning/smbios/smbios_table.h"

namespace kova::tuning {
namespace {

constexpr std::array<std::string_view, 6> kPlaceholders = {
    "unknown",
    "not specified",
    "default string",
    "system product name",
    "system manufacturer",
    "to be filled by o.e.m.",
};

// One structure: its formatted area and its strings.
struct Structure {
  std::span<const std::uint8_t> area;
  std::vector<std::string> strings;

  std::optional<std::uint8_t> byte_at(std::size_t offset) const {
    if (offset >= area.size()) return std::nullopt;
    return area[offset];
  }
  std::uint16_t word_at(std::size_t offset) const {
    return static_cast<std::uint16_t>(area[offset] | area[offset + 1] << 8);
  }
  std::uint32_t dword_at(std::size_t offset) const {
    return std::uint32_t{word_at(offset)} | std::uint32_t{word_at(offset + 2)} << 16;
  }
  // The string a field names, trimmed; absent for no index, one past the strings, or
  // what is left empty or a placeholder.
  std::optional<std::string> text_at(std::size_t offset) const {
    const auto index = byte_at(offset);
    if (!index || *index == 0 || *index > strings.size()) return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_space(strings[*index - 1]);
    if (trimmed.empty()) return std::nullopt;
    const std::string folded = text::ascii_lower(trimmed);
    for (std::string_view p : kPlaceholders)
      if (folded == p) return std::nullopt;
    return std::string(trimmed);
  }
};

std::string memory_type_name(const Structure& s) {
  if (s.area.size() < 0x13) return "Unknown";
  switch (s.area[0x12]) {
    case 0x12:
      return "DDR";
    case 0x13:
      return "DDR2";
    case 0x18:
      return "DDR3";
    case 0x1A:
      return "DDR4";
    case 0x22:
      return "DDR5";
    case 0x23:
      return "LPDDR5";
    default:
      return "Unknown";
  }
}

std::string form_factor_name(const Structure& s) {
  if (s.area.size() <= 0x0E) return "Unknown";
  switch (s.area[0x0E]) {
    case 0x09:
      return "DIMM";
    case 0x0A:
      return "TSOP";
    case 0x0D:
      return "SODIMM";
    case 0x0E:
      return "SRIMM";
    case 0x0F:
      return "FB-DIMM";
    default:
      return "Unknown";
  }
}

std::optional<std::uint16_t> speed_at(const Structure& s, std::size_t offset) {
  if (s.area.size() < offset + 2) return std::nullopt;
  const std::uint16_t v = s.word_at(offset);
  if (v == 0 || v == 0xFFFF) return std::nullopt;
  return v;
}

std::optional<SmbiosMemoryDevice> memory_device(const Structure& s) {
  if (s.area.size() < 0x0E) return std::nullopt;
  const std::uint16_t size = s.word_at(0x0C);
  std::uint64_t size_mb = 0;
  if (size == 0 || size == 0xFFFF) return std::nullopt;
  if (size == 0x7FFF) {
    if (s.area.size() < 0x20 || s.dword_at(0x1C) == 0) return std::nullopt;
    size_mb = s.dword_at(0x1C);
  } else if (size & 0x8000) {
    size_mb = (std::uint64_t{size & 0x7FFFu} + 1023) / 1024;
  } else {
    size_mb = size;
  }
  SmbiosMemoryDevice d;
  d.size_mb = size_mb;
  d.device_locator = s.text_at(0x10);
  d.bank_locator = s.text_at(0x11);
  d.manufacturer = s.text_at(0x17);
  d.part_number = s.text_at(0x1A);
  d.memory_type = memory_type_name(s);
  d.form_factor = form_factor_name(s);
  d.speed_mts = speed_at(s, 0x15);
  d.configured_speed_mts = speed_at(s, 0x20);
  return d;
}

template <class T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

Result<SmbiosInventory> parse_smbios_inventory(std::span<const std::uint8_t> data) {
  SmbiosInventory out;
  if (data.size() < kSmbiosHeaderSize) return fail("SMBIOS 表长度超过返回缓冲区");
  out.smbios_major = data[1];
  out.smbios_minor = data[2];
  const std::uint32_t length = std::uint32_t{data[4]} | std::uint32_t{data[5]} << 8 |
                               std::uint32_t{data[6]} << 16 | std::uint32_t{data[7]} << 24;
  if (data.size() - kSmbiosHeaderSize < length) return fail("SMBIOS 表长度超过返回缓冲区");
  const auto table = data.subspan(kSmbiosHeaderSize, length);
  std::size_t cursor = 0;
  while (table.size() - cursor >= 4) {
    const std::uint8_t type = table[cursor];
    const std::uint8_t area_length = table[cursor + 1];
    if (area_length < 4 || area_length > table.size() - cursor)
      return fail("SMBIOS 结构 " + std::to_string(type) + " 长度无效");
    const std::size_t strings_at = cursor + area_length;
    if (strings_at == table.size()) return fail("SMBIOS 字符串区缺失");
    Structure s{table.subspan(cursor, area_length), {}};
    std::size_t at = strings_at;
    bool closed = false;
    while (at < table.size()) {
      std::size_t end = at;
      while (end < table.size() && table[end] != 0) ++end;
      if (end == table.size()) break;
      if (end > at)
        s.strings.push_back(text::sanitize_utf8(
            std::string_view(reinterpret_cast<const char*>(table.data() + at), end - at)));
      at = end + 1;
      if (at < table.size() && table[at] == 0) {
        at += 1;
        closed = true;
        break;
      }
    }
    if (!closed) return fail("SMBIOS 字符串区没有双零终止符");
    if (type == 0) {
      out.bios_vendor = s.text_at(0x04);
      out.bios_version = s.text_at(0x05);
      out.bios_release_date = s.text_at(0x08);
    } else if (type == 1) {
      out.system_manufacturer = s.text_at(0x04);
      out.system_product = s.text_at(0x05);
      out.system_version = s.text_at(0x06);
    } else if (type == 2) {
      out.baseboard_manufacturer = s.text_at(0x04);
      out.baseboard_product = s.text_at(0x05);
      out.baseboard_version = s.text_at(0x06);
    } else if (type == 17) {
      if (out.memory_device_slots < std::numeric_limits<std::uint64_t>::max())
        ++out.memory_device_slots;
      if (auto device = memory_device(s)) out.memory_devices.push_back(std::move(*device));
    } else if (type == 127) {
      break;
    }
    cursor = at;
  }
  return out;
}

Result<SmbiosInventory> read_smbios_inventory(platform::Firmware& firmware) {
  auto data = read_smbios_table(firmware);
  if (!data) return std::unexpected(data.error());
  return parse_smbios_inventory(*data);
}

json::Value smbios_identity_json(const SmbiosInventory& i) {
  return json::Value::object({
      {"smbios_major", or_null(i.smbios_major)},
      {"smbios_minor", or_null(i.smbios_minor)},
      {"bios_vendor", or_null(i.bios_vendor)},
      {"bios_version", or_null(i.bios_version)},
      {"bios_release_date", or_null(i.bios_release_date)},
      {"system_manufacturer", or_null(i.system_manufacturer)},
      {"system_product", or_null(i.system_product)},
      {"system_version", or_null(i.system_version)},
      {"baseboard_manufacturer", or_null(i.baseboard_manufacturer)},
      {"baseboard_product", or_null(i.baseboard_product)},
      {"baseboard_version", or_null(i.baseboard_version)},
  });
}

json::Value smbios_memory_device_json(const SmbiosMemoryDevice& d) {
  return json::Value::object({
      {"device_locator", or_null(d.device_locator)},
      {"bank_locator", or_null(d.bank_locator)},
      {"manufacturer", or_null(d.manufacturer)},
      {"part_number", or_null(d.part_number)},
      {"memory_type", d.memory_type},
      {"form_factor", d.form_factor},
      {"size_mb", d.size_mb},
      {"speed_mts", or_null(d.speed_mts)},
      {"configured_speed_mts", or_null(d.configured_speed_mts)},
  });
}

}  // namespace kova::tuning
