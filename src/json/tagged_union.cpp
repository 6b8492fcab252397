#include "json/tagged_union.h"

namespace kova::json::detail {

// What serde says when a unit alternative's array form goes on after its tag.
std::string unit_followed_message(std::size_t extra) {
  return "invalid length " + std::to_string(extra) + ", expected 0 elements in sequence";
}

Decoded<std::size_t> tag_index(const Value& tag, const std::string_view* names, std::size_t count) {
  if (!tag.as_string()) return std::unexpected(invalid_type(tag, "variant identifier"));
  return variant_index(tag, names, count);
}

}  // namespace kova::json::detail
