#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/random.h"

namespace kova::storage {

// A version-4 UUID (RFC 4122 variant) from 16 random bytes, written as 36 lower-case
// characters in the groups 8-4-4-4-12.
std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> bytes);
std::string new_uuid_v4(platform::Random& random);
// Whether `text` has the form written above: 36 lower-case hexadecimal digits and
// hyphens in the groups 8-4-4-4-12.
bool is_uuid_text(std::string_view text);

using UuidBytes = std::array<std::uint8_t, 16>;
// Reads a UUID in any of its four text forms: 32 hexadecimal digits, the hyphenated
// 8-4-4-4-12 form, that form in braces, or behind "urn:uuid:"; digits in either
// case. nullopt for anything else.
std::optional<UuidBytes> parse_uuid(std::string_view text);
// The bytes as 36 lower-case characters in the groups 8-4-4-4-12, first byte first.
std::string uuid_text(const UuidBytes& bytes);

}  // namespace kova::storage
