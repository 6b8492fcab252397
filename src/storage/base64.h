#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4): icons as
// data URLs, power-plan packages inside a copy script.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kova::storage {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The bytes of a padded Base64 text; nullopt for a length that is not a multiple of
// four, a character outside the alphabet, padding anywhere but the end, or non-zero
// bits left over in the last group (so every text decodes from one encoding only).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kova::storage
