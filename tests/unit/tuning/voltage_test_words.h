#pragma once
// The mailbox words the voltage tests journal and find: an original core word at 0
// steps, a target five steps lower with the same low bits, and a ring word.
#include <cstdint>

namespace kova::tuning::voltage::test_words {

inline constexpr std::uint32_t kOriginal = 0x00001234;
inline constexpr std::uint32_t kTarget = 0xFF601234;
inline constexpr std::uint32_t kRing = 0x00000042;

}  // namespace kova::tuning::voltage::test_words
