#include "json/decode_error.h"

#include <charconv>
#include <cmath>

#include "core/text.h"
#include "json/debug_text.h"
#include "json/error.h"
#include "json/number_text.h"

namespace kova::json {
namespace {

std::string float_for_message(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  return float_text(d);
}

}  // namespace

std::string unexpected_text(const Value& found) {
  switch (found.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return *found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer: {
      std::string out = "integer `";
      append_unsigned(out, *found.as_u64());
      return out + "`";
    }
    case Kind::signed_integer: {
      std::string out = "integer `";
      append_signed(out, *found.as_i64());
      return out + "`";
    }
    case Kind::floating:
      return "floating point `" + float_for_message(*found.as_f64()) + "`";
    case Kind::string:
      // An input of any size is quoted by its beginning only.
      return "string " + debug_quoted(text::excerpt(*found.as_string()));
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "value";
}

TextPoint point_after(const Value& found) { return found.span().end; }

TextPoint point_on_sight(const Value& found) {
  return found.is_array() || found.is_object() ? found.span().begin : found.span().end;
}

TextPoint point_peeking(const Value& found) {
  TextPoint p = found.span().begin;
  if (p.known()) ++p.column;
  return p;
}

DecodeError invalid_type(const Value& found, std::string_view expected) {
  std::string message = "invalid type: " + unexpected_text(found) + ", expected ";
  message.append(expected);
  return DecodeError{std::move(message), point_on_sight(found)};
}

DecodeError invalid_value(const Value& found, std::string_view expected) {
  std::string message = "invalid value: " + unexpected_text(found) + ", expected ";
  message.append(expected);
  return DecodeError{std::move(message), point_after(found)};
}

DecodeError custom_error(const Value& found, std::string message) {
  return DecodeError{std::move(message), point_after(found)};
}

Error to_error(const DecodeError& error) { return Error{message_at(error.message, error.at), {}}; }

}  // namespace kova::json
