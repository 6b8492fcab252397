#pragma once
#include <array>
#include <cstdint>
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

}  // namespace kova::storage
