#include "dsp/range_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kova::audio {

std::string shortest_number_text(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string range_message(std::string_view name, double lower, double upper) {
  return std::string(name) + " 必须为 " + shortest_number_text(lower) + ".." + shortest_number_text(upper) +
         " 的有限数值";
}

bool in_finite_range(double value, double lower, double upper) {
  return std::isfinite(value) && value >= lower && value <= upper;
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

EngineResult<void> check_range_as(std::string_view code, std::string_view name, double value, double lower,
                                      double upper) {
  if (in_finite_range(value, lower, upper)) return {};
  return engine_fail(std::string(code), range_message(name, lower, upper));
}

EngineResult<void> check_finite_range(double value, double lower, double upper, std::string_view label) {
  return check_range_as("invalid_range", label, value, lower, upper);
}

}  // namespace kova::audio
