#pragma once
// The long-frame tables are worked out by hand on a 1000 Hz clock that counts from
// tick 1000: tick 1000 + t is t ms on the frame timeline.
#include <cstdint>

namespace kova::measure {

inline constexpr std::uint64_t kMsClock = 1000;
inline constexpr std::uint64_t kOrigin = 1000;

}  // namespace kova::measure
