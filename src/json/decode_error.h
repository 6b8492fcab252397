#pragma once
// Failures while turning a Value into a C++ type. The message is kept apart from
// its point until the outermost decode so nested codecs can pass it through; the
// texts and points are serde_json's for the same document.
#include <expected>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace kova::json {

struct DecodeError {
  std::string message;  // without " at line L column C"
  TextPoint at;         // unknown for values built in code
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

// How serde_json names a value it did not expect: null, boolean `true`,
// integer `-1`, floating point `1.5`, string "abc", sequence, map.
std::string unexpected_text(const Value& found);

// The point serde_json reports once it has read `found` whole: after its last byte.
TextPoint point_after(const Value& found);
// The point serde_json reports when it refuses `found` on sight: after a scalar
// (it reads scalars before judging them) but before an array or object.
TextPoint point_on_sight(const Value& found);
// The point of peeking at the first byte of `found` (one past its start).
TextPoint point_peeking(const Value& found);

// "invalid type: string \"abc\", expected u32"
DecodeError invalid_type(const Value& found, std::string_view expected);
// "invalid value: integer `300`, expected u8"
DecodeError invalid_value(const Value& found, std::string_view expected);
// Any other refusal of a value that was read whole, e.g. by a custom codec.
DecodeError custom_error(const Value& found, std::string message);

// The Error handed to callers: the message with its position appended.
Error to_error(const DecodeError& error);

}  // namespace kova::json
