#include "platform/registry.h"

#include "core/text.h"

namespace kova::platform {
namespace {

void append_utf16(std::vector<std::uint8_t>& out, const std::string& text) {
  for (char16_t unit : text::utf8_to_utf16(text)) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

std::vector<std::uint8_t> little_endian(std::uint64_t value, int bytes) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

}  // namespace

RegistryData reg_sz(const std::string& text, std::uint32_t type) {
  RegistryData data{type, {}};
  append_utf16(data.bytes, text);
  return data;
}

RegistryData reg_multi_sz(const std::vector<std::string>& items) {
  RegistryData data{reg::kMultiSz, {}};
  for (const auto& item : items) append_utf16(data.bytes, item);
  data.bytes.push_back(0);
  data.bytes.push_back(0);
  return data;
}

std::u16string registry_utf16_units(const std::vector<std::uint8_t>& bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return units;
}

RegistryData reg_dword(std::uint32_t value) { return {reg::kDword, little_endian(value, 4)}; }
RegistryData reg_qword(std::uint64_t value) { return {reg::kQword, little_endian(value, 8)}; }

SysResult<void> for_each_subkey(Registry& registry, RegistryKey key,
                                const std::function<void(const std::string&)>& visit) {
  int unreadable = 0;
  for (std::uint32_t index = 0;; ++index) {
    auto name = registry.enum_key(key, index);
    if (name) {
      visit(*name);
      continue;
    }
    if (name.error().code == win32::kNoMoreItems) return {};
    if (name.error().code != win32::kMoreData || ++unreadable > kMaxUnreadableSubkeyNames)
      return std::unexpected(name.error());
  }
}

}  // namespace kova::platform
