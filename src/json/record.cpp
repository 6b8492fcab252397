#include "json/record.h"

#include <charconv>

namespace kova::json::detail {
namespace {

void append_count(std::string& out, std::size_t n) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

}  // namespace

std::string duplicate_field_message(std::string_view key) {
  std::string out = "duplicate field `";
  out.append(key);
  return out + "`";
}

std::string missing_field_message(std::string_view key) {
  std::string out = "missing field `";
  out.append(key);
  return out + "`";
}

std::string invalid_length_message(std::size_t length, std::string_view record,
                                   std::size_t fields) {
  std::string out = "invalid length ";
  append_count(out, length);
  out.append(", expected struct ");
  out.append(record);
  out.append(" with ");
  append_count(out, fields);
  out.append(fields == 1 ? " element" : " elements");
  return out;
}

// serde's wording for the expected keys: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string unknown_field_message(std::string_view key, const std::vector<std::string_view>& fields) {
  std::string out = "unknown field `";
  out.append(key);
  out.append("`, ");
  if (fields.size() == 0) return out + "there are no fields";
  out.append("expected ");
  if (fields.size() > 2) out.append("one of ");
  std::size_t index = 0;
  for (std::string_view f : fields) {
    if (index > 0) out.append(fields.size() == 2 ? " or " : ", ");
    out.append("`").append(f).append("`");
    ++index;
  }
  return out;
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  std::string out = "invalid length ";
  append_count(out, length);
  out.append(", expected ");
  out.append(expected);
  return out;
}

}  // namespace kova::json::detail
