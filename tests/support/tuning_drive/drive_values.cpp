#include "support/tuning_drive/drive_values.h"

#include <cmath>
#include <limits>

namespace kova::json {

Decoded<testing::DriveFloat> Codec<testing::DriveFloat>::decode(const Value& v) {
  if (auto number = v.as_f64()) return testing::DriveFloat{*number};
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (const std::string* text = v.as_string()) {
    if (*text == "NaN") return testing::DriveFloat{std::numeric_limits<double>::quiet_NaN()};
    if (*text == "Infinity") return testing::DriveFloat{inf};
    if (*text == "-Infinity") return testing::DriveFloat{-inf};
  }
  return std::unexpected(invalid_type(v, "a number, \"NaN\", \"Infinity\" or \"-Infinity\""));
}

Value Codec<testing::DriveFloat>::encode(const testing::DriveFloat& f) {
  if (std::isnan(f.value)) return Value("NaN");
  if (std::isinf(f.value)) return Value(f.value > 0 ? "Infinity" : "-Infinity");
  return Value(f.value);
}

}  // namespace kova::json
