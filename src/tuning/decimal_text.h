#pragma once
// Numbers inside the Chinese messages of the tuning reports.
#include <cstdio>
#include <string>

namespace kova::tuning {

// A real with exactly `decimals` decimals, as printf's "%.Nf" writes it ("85.0").
inline std::string fixed_decimals(double value, int decimals) {
  char buf[352];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

}  // namespace kova::tuning
