#pragma once
// Small text rules the component update shares: Unicode white-space
// trimming, ASCII lower case.
#include <string>
#include <string_view>

namespace kova::update {


// `text` (valid UTF-8) without the Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace kova::update
