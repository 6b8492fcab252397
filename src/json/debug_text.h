#pragma once
// Strings as serde_json shows them inside its messages: quoted and escaped the way
// Rust's Debug formatting escapes them.
#include <string>
#include <string_view>

namespace kova::json {

// "\"a\\n\\u{3000}\"" for a, newline, ideographic space: \" \\ \t \r \n \0 by name;
// control, format, private-use, separator and combining characters as \u{hex};
// everything else as itself.
std::string debug_quoted(std::string_view text);

}  // namespace kova::json
