#pragma once
// Small text rules the component update shares: Unicode white-space
// trimming, ASCII lower case, optional texts written as null.
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kova::update {


// `text` (valid UTF-8) without the Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);
std::string ascii_lower(std::string_view text);
// The text, or null when there is none.
json::Value text_or_null(const std::optional<std::string>& text);

}  // namespace kova::update
