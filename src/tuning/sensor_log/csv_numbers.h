#pragma once
// The two number forms of the external sensor CSV, read from one trimmed cell.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kova::tuning::sensor_log {

// Decimal digits with one optional leading "+", within 64 bits; nothing else.
std::optional<std::uint64_t> parse_csv_unsigned(std::string_view cell);

// A decimal real: optional sign, digits with an optional fraction (at least one digit
// on either side of the point), an optional exponent; or, with an optional sign, the
// words "inf", "infinity" and "nan" in any case. Beyond the range of a double it
// reads as an infinity (or a zero), as the words do; the caller refuses those.
std::optional<double> parse_csv_real(std::string_view cell);

}  // namespace kova::tuning::sensor_log
