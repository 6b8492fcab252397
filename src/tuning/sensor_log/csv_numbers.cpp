#include "tuning/sensor_log/csv_numbers.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

#include "core/text.h"

namespace kova::tuning::sensor_log {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t digits_from(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && is_digit(s[end])) ++end;
  return end - at;
}

// The power of ten just above the value's leading digit: positive when the value is
// at least 1. Tells an overflowing text from an underflowing one; saturates.
long long decimal_magnitude(std::string_view digits_and_point, long long exponent) {
  long long leading = 0;  // digits before the point, leading zeros dropped
  long long fraction_zeros = 0;
  bool seen_point = false, seen_nonzero = false;
  for (const char c : digits_and_point) {
    if (c == '.') {
      seen_point = true;
    } else if (!seen_point) {
      if (c != '0' || seen_nonzero) ++leading, seen_nonzero = true;
    } else if (!seen_nonzero) {
      if (c != '0') break;
      ++fraction_zeros;
    } else {
      break;
    }
  }
  return (seen_nonzero ? leading : -fraction_zeros) + exponent;
}

}  // namespace

std::optional<std::uint64_t> parse_csv_unsigned(std::string_view cell) {
  if (cell.starts_with('+')) cell.remove_prefix(1);
  if (cell.empty() || digits_from(cell, 0) != cell.size()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (ec != std::errc() || end != cell.data() + cell.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_csv_real(std::string_view cell) {
  bool negative = false;
  if (!cell.empty() && (cell[0] == '+' || cell[0] == '-')) {
    negative = cell[0] == '-';
    cell.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  for (const std::string_view word : {"inf", "infinity"})
    if (text::equal_ignoring_ascii_case(cell, word))
      return sign * std::numeric_limits<double>::infinity();
  if (text::equal_ignoring_ascii_case(cell, "nan")) return std::numeric_limits<double>::quiet_NaN();

  const std::size_t whole = digits_from(cell, 0);
  std::size_t at = whole;
  std::size_t fraction = 0;
  if (at < cell.size() && cell[at] == '.') {
    fraction = digits_from(cell, at + 1);
    at += 1 + fraction;
  }
  if (whole + fraction == 0) return std::nullopt;
  const std::string_view mantissa = cell.substr(0, at);
  long long exponent = 0;
  if (at < cell.size() && (cell[at] == 'e' || cell[at] == 'E')) {
    std::size_t digits_at = at + 1;
    bool negative_exponent = false;
    if (digits_at < cell.size() && (cell[digits_at] == '+' || cell[digits_at] == '-')) {
      negative_exponent = cell[digits_at] == '-';
      ++digits_at;
    }
    const std::size_t digits = digits_from(cell, digits_at);
    if (digits == 0) return std::nullopt;
    for (std::size_t k = digits_at; k < digits_at + digits; ++k)
      exponent = std::min(exponent * 10 + (cell[k] - '0'), 1'000'000'000LL);
    if (negative_exponent) exponent = -exponent;
    at = digits_at + digits;
  }
  if (at != cell.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (ec == std::errc::result_out_of_range)
    return decimal_magnitude(mantissa, exponent) > 0
               ? sign * std::numeric_limits<double>::infinity()
               : sign * 0.0;
  if (ec != std::errc() || end != cell.data() + cell.size()) return std::nullopt;
  return sign * value;
}

}  // namespace kova::tuning::sensor_log
