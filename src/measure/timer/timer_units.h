#pragma once
// Timer resolutions travel as 100-ns units in unsigned 32 bits; every record and
// message shows milliseconds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kova::measure {

inline double units_to_ms(std::uint32_t units) { return static_cast<double>(units) / 10000.0; }

// × 10000, halves away from zero, clamped to the 32-bit range (NaN gives 0).
inline std::uint32_t ms_to_units(double ms) {
  const double scaled = std::round(ms * 10000.0);
  if (!(scaled > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(scaled, 4294967295.0));
}

inline std::string four_decimals(double ms) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", ms);
  return buffer;
}

}  // namespace kova::measure
