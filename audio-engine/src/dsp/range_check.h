#pragma once
// The engine's range test: a value passes only when finite and between its bounds,
// both included. Its message names the member and the bounds in their shortest
// round-trip form ("gain_db 必须为 -6..6 的有限数值").
#include <string>
#include <string_view>

#include "engine/engine_error.h"

namespace kova::audio {

// The shortest decimal text that reads back to `value`, without a trailing ".0".
std::string shortest_number_text(double value);
std::string range_message(std::string_view name, double lower, double upper);
bool in_finite_range(double value, double lower, double upper);
// Exactly 64 hexadecimal digits, either case: how documents hold a SHA-256 digest.
bool is_sha256_hex(std::string_view text);
// The document rule's form: "invalid_range" with the field's label.
EngineResult<void> check_finite_range(double value, double lower, double upper, std::string_view label);
// `code` with the range message when `value` fails the test.
EngineResult<void> check_range_as(std::string_view code, std::string_view name, double value, double lower,
                                      double upper);

}  // namespace kova::audio
