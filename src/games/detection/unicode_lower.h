#pragma once
// Lower-case forms for ordering names the way a reader expects, whatever their case.
#include <string>
#include <string_view>

namespace kova::games {

// UTF-8 text with the letters of the Latin, Greek, Cyrillic and Armenian scripts and
// the full-width Latin letters folded to lower case (the one-to-one mappings of the
// Unicode tables for those blocks, plus "İ" to "i̇"); other characters and invalid
// bytes are kept.
std::string unicode_lower(std::string_view text);

}  // namespace kova::games
