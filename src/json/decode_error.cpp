#include "json/decode_error.h"

#include <charconv>
#include <cmath>

#include "json/error.h"
#include "json/number_text.h"

namespace kova::json {
namespace {

// A string quoted and escaped as Rust's Debug formatting does, which is how
// serde_json shows strings in its messages: \" \\ \t \r \n \0 and \u{..} for the
// other control characters (C0, DEL and C1).
std::string debug_quoted(const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  auto escape_code = [&](unsigned code) {
    out.append("\\u{");
    if (code >= 0x10) out.push_back(kHex[code >> 4]);
    out.push_back(kHex[code & 0xF]);
    out.push_back('}');
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\t': out.append("\\t"); continue;
      case '\r': out.append("\\r"); continue;
      case '\n': out.append("\\n"); continue;
      case '\0': out.append("\\0"); continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      escape_code(c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      escape_code(static_cast<unsigned char>(s[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string float_for_message(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  return float_text(d);
}

}  // namespace

std::string unexpected_text(const Value& found) {
  switch (found.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return *found.as_bool() ? "boolean `true`" : "boolean `false`";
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
    case Kind::floating: return "floating point `" + float_for_message(*found.as_f64()) + "`";
    case Kind::string: return "string " + debug_quoted(*found.as_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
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
