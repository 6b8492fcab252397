/*
 * Turns a creation time into JSON and back: encoding gives a decimal string, while decoding takes
 * such a string or a plain number. Each kind of refused text gets its own message.
 */
#include "games/policy/creation_time.h"

#include <charconv>
#include <string>
#include <string_view>

namespace kova::json {

Decoded<games::CreationTime> Codec<games::CreationTime>::decode(const Value& v) {
  if (v.is_number()) {
    if (auto u = v.as_u64()) return games::CreationTime{*u};
    return std::unexpected(invalid_value(v, "an unsigned 64-bit integer"));
  }
  const std::string* text = v.as_string();
  if (!text) return std::unexpected(invalid_type(v, "a string or unsigned integer"));
  std::string_view digits = *text;
  if (digits.empty()) return std::unexpected(custom_error(v, "cannot parse integer from empty string"));
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(custom_error(v, "invalid digit found in string"));
  // from_chars stops quietly at the first foreign character, so every character is checked
  // beforehand ("+-5" ends here). What can still fail after that is the size:
  // "18446744073709551616" is one past the largest value.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(custom_error(v, "invalid digit found in string"));
  }
  std::uint64_t ticks = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ticks);
  if (ec != std::errc{} || end != digits.data() + digits.size()) {
    return std::unexpected(custom_error(v, "number too large to fit in target type"));
  }
  return games::CreationTime{ticks};
}

Value Codec<games::CreationTime>::encode(const games::CreationTime& time) {
  return Value(std::to_string(time.ticks));
}

}  // namespace kova::json
