#pragma once
// Document identities: a 16-byte UUID read from any standard text form (36-character
// hyphenated, 32 digits, braced, after "urn:uuid:"; either case) and always written
// as 36 lower-case hyphenated characters.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace kova::audio {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  bool is_nil() const;
  // Ascending by bytes, which is also the ascending order of the written text.
  auto operator<=>(const Uuid&) const = default;
};

// The parser's own text on failure.
std::optional<Uuid> parse_uuid(std::string_view text, std::string* why = nullptr);
std::string uuid_text(const Uuid& id);

}  // namespace kova::audio

namespace kova::json {

template <>
struct Codec<audio::Uuid> {
  static Decoded<audio::Uuid> decode(const Value& v);
  static Value encode(const audio::Uuid& id) { return Value(audio::uuid_text(id)); }
};

}  // namespace kova::json
