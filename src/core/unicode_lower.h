#pragma once
// The one lower-case mapping of the code: Unicode's full mapping of every character,
// generated from the Unicode data files at build time. Two spellings of a name that
// differ only in case lower to the same text, whatever script they are written in.
#include <string>
#include <string_view>

namespace kova::text {

// Appends the lower-case form of `c` (one character, or several: "İ" lowers to "i̇").
void append_lower(char32_t c, std::u32string& out);

// UTF-8 text with every character lowered; bytes that are no valid UTF-8 are kept.
std::string unicode_lower(std::string_view text);

}  // namespace kova::text
