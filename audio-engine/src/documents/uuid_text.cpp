#include "documents/uuid_text.h"

#include <algorithm>

#include "core/text.h"

namespace kova::audio {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::array<std::size_t, 4> kHyphens{8, 13, 18, 23};

std::optional<Uuid> from_digits(std::string_view digits, std::string* why) {
  Uuid out;
  for (std::size_t i = 0; i < 32; ++i) {
    const int d = text::hex_digit(digits[i]);
    if (d < 0) {
      if (why) *why = "UUID parsing failed: invalid character, expected hexadecimal digits";
      return std::nullopt;
    }
    out.bytes[i / 2] = static_cast<std::uint8_t>(out.bytes[i / 2] << 4 | d);
  }
  return out;
}

// The 32 digits of a hyphenated form, or nothing when a hyphen is misplaced.
std::optional<std::string> unhyphenated(std::string_view text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = std::ranges::find(kHyphens, i) != kHyphens.end();
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits.push_back(text[i]);
  }
  return digits;
}

}  // namespace

bool Uuid::is_nil() const {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

std::optional<Uuid> parse_uuid(std::string_view text, std::string* why) {
  std::string_view body = text;
  if (body.size() == 45 && body.starts_with(kUrnPrefix)) {
    body.remove_prefix(kUrnPrefix.size());
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
  }
  if (body.size() == 32) return from_digits(body, why);
  if (body.size() == 36) {
    if (auto digits = unhyphenated(body)) return from_digits(*digits, why);
    if (why) *why = "UUID parsing failed: invalid group placement";
    return std::nullopt;
  }
  if (why) *why = "UUID parsing failed: invalid length " + std::to_string(text.size());
  return std::nullopt;
}

std::string uuid_text(const Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[id.bytes[i] >> 4]);
    out.push_back(kDigits[id.bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace kova::audio

namespace kova::json {

Decoded<audio::Uuid> Codec<audio::Uuid>::decode(const Value& v) {
  const std::string* text = v.as_string();
  if (!text) return std::unexpected(invalid_type(v, "a UUID string"));
  std::string why;
  if (auto id = audio::parse_uuid(*text, &why)) return *id;
  return std::unexpected(custom_error(v, why));
}

}  // namespace kova::json
