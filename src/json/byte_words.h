#pragma once
// Eight bytes of text tested at once as one 64-bit word, for the reader's and the
// writer's runs over plain string text.
#include <cstdint>

namespace kova::json {

// 0x01 in every byte: `kOnes * c` repeats the byte c eight times.
inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
// The high bit of every byte.
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

}  // namespace kova::json
