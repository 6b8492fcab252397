#pragma once
// The lower-case mapping table, generated at build time from Unicode's own data
// (cmake/unicode_lower_table.cmake); only src/core/unicode_lower.cpp reads it.
#include <cstddef>

namespace kova::text::lower_table {

// A character and its one lower-case character, in code point order.
struct SimpleLower {
  char32_t code;
  char32_t lower;
};
// A character whose lower-case form is several characters, in code point order.
struct SpecialLower {
  char32_t code;
  std::size_t length;
  char32_t lower[3];
};

extern const SimpleLower kSimple[];
extern const std::size_t kSimpleCount;
extern const SpecialLower kSpecial[];
extern const std::size_t kSpecialCount;

}  // namespace kova::text::lower_table
