#pragma once
// Floats as the tuning stand-in's scripts and answers carry them: a JSON number, or
// "NaN", "Infinity", "-Infinity" for what JSON cannot write. An answer writes a
// non-finite float the same way, so a test can tell +∞ from NaN.
#include "json/json.h"

namespace kova::testing {

struct DriveFloat {
  double value = 0;
};

}  // namespace kova::testing

template <>
struct kova::json::Codec<kova::testing::DriveFloat> {
  static Decoded<kova::testing::DriveFloat> decode(const Value& v);
  static Value encode(const kova::testing::DriveFloat& f);
};
