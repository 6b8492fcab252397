#pragma once
// The frame timeline's clock: a performance-counter reading becomes milliseconds
// after the frame origin. The tick difference is signed, so a reading taken before
// the origin lands at a negative time and outside every window.
#include <cstdint>

namespace kova::measure {

inline double qpc_to_frame_ms(std::int64_t qpc, std::uint64_t origin, std::uint64_t frequency) {
  const std::int64_t ticks = static_cast<std::int64_t>(static_cast<std::uint64_t>(qpc) - origin);
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency);
}

}  // namespace kova::measure
