#pragma once
// Numbers as JSON text. Floats take the shortest form that reads back to the same
// double, always with a ".0" or an exponent so they read back as floats
// (1.0, 0.1, 1e300, 1.5e-7, -0.0), as serde_json writes them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kova::json {

void append_unsigned(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);
// `value` must be finite.
void append_float(std::string& out, double value);
// The most characters write_float writes ("-0.0000" and 17 digits, or 17 digits with
// a point, sign and exponent).
inline constexpr std::size_t kMostFloatChars = 32;
// Writes `value` (finite) at `at`, which has room for kMostFloatChars; returns the end.
char* write_float(char* at, double value);

std::string float_text(double value);

}  // namespace kova::json
