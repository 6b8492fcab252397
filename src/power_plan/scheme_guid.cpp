#include "power_plan/scheme_guid.h"

#include "core/text.h"

namespace kova::power_plan {
namespace {

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// U+0000-U+001F, U+007F and U+0080-U+009F (encoded C2 80 - C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Result<Guid> validate_scheme_guid(std::string_view text) {
  const auto refuse = [&] { return fail("无效电源方案 GUID: " + text::excerpt(text)); };
  std::string_view rest = trim_char(trim_char(text::trim_unicode_space(text), '{'), '}');
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  unsigned __int128 value = 0;
  int digits = 0;
  for (char c : rest) {
    if (c == '-') continue;
    const int digit = hex_digit(c);
    if (digit < 0) return refuse();
    if (value >> 124 != 0) return refuse();  // a fifth nibble past 128 bits
    value = value << 4 | static_cast<unsigned>(digit);
    ++digits;
  }
  if (digits == 0) return refuse();
  Guid guid;
  const auto high = static_cast<std::uint64_t>(value >> 64);
  const auto low = static_cast<std::uint64_t>(value);
  guid.data1 = static_cast<std::uint32_t>(high >> 32);
  guid.data2 = static_cast<std::uint16_t>(high >> 16);
  guid.data3 = static_cast<std::uint16_t>(high);
  for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  return guid;
}

std::string scheme_guid_text(const Guid& guid) { return platform::guid_text(guid); }

Result<std::optional<Guid>> parse_subgroup_key(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode_space(text);
  if (text::equal_ignoring_ascii_case(trimmed, "none") ||
      text::equal_ignoring_ascii_case(trimmed, kZeroGuidText))
    return std::optional<Guid>();
  auto guid = validate_scheme_guid(text);
  if (!guid) return fail(guid.error());
  return std::optional<Guid>(*guid);
}

Result<std::string> validate_scheme_name(std::string_view name) {
  const std::string_view trimmed = text::trim_unicode_space(name);
  const std::size_t length = text::count_chars(trimmed);
  if (length < 1 || length > 64 || has_control_character(trimmed))
    return fail("方案名须为 1–64 个可见字符");
  return std::string(trimmed);
}

}  // namespace kova::power_plan
