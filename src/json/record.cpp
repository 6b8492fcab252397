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

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  std::string out = "invalid length ";
  append_count(out, length);
  out.append(", expected ");
  out.append(expected);
  return out;
}

}  // namespace kova::json::detail
