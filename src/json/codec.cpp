#include "json/codec.h"

#include <charconv>
#include <cmath>

namespace kova::json::detail {

double widen_float(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, written.ptr, d);
  return d;
}

}  // namespace kova::json::detail
