#include "json/enumeration.h"

#include "core/text.h"

namespace kova::json::detail {
namespace {

std::string unknown_variant_message(std::string_view variant, const std::string_view* names,
                                    std::size_t count) {
  std::string out = "unknown variant `";
  out.append(text::excerpt(variant));
  if (count == 0) return out + "`, there are no variants";
  out.append("`, expected ");
  auto quoted = [&](std::string_view name) {
    out.push_back('`');
    out.append(name);
    out.push_back('`');
  };
  if (count == 2) {
    quoted(names[0]);
    out.append(" or ");
    quoted(names[1]);
    return out;
  }
  if (count > 2) out.append("one of ");
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) out.append(", ");
    quoted(names[k]);
  }
  return out;
}

Decoded<std::size_t> find_variant(std::string_view text, TextPoint after,
                                  const std::string_view* names, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if (names[k] == text) return k;
  }
  return std::unexpected(DecodeError{unknown_variant_message(text, names, count), after});
}

}  // namespace

Decoded<std::size_t> variant_index(const Value& v, const std::string_view* names,
                                   std::size_t count) {
  if (const std::string* text = v.as_string()) {
    return find_variant(*text, point_after(v), names, count);
  }
  const Members* members = v.as_object();
  // Anything but a string or an object is, to serde_json reading text, no value at
  // all; read from a value built in code (no positions) it is of the wrong type.
  if (!members && !v.span().begin.known()) return std::unexpected(invalid_type(v, "string or map"));
  if (!members) return std::unexpected(DecodeError{"expected value", point_peeking(v)});
  if (members->empty()) return std::unexpected(DecodeError{"expected value", point_after(v)});
  // serde_json points just past the key and just past the value; the parsed
  // value keeps the point before the ':' and the value's end, which are the same
  // places unless blanks sit between.
  const Member& tagged = members->front();
  auto index = find_variant(tagged.key, tagged.colon, names, count);
  if (!index) return index;
  if (!tagged.value.is_null()) return std::unexpected(invalid_type(tagged.value, "unit"));
  if (members->size() > 1) {
    return std::unexpected(DecodeError{"expected value", point_after(tagged.value)});
  }
  return index;
}

}  // namespace kova::json::detail
