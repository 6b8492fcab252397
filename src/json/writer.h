#pragma once
// The one writer for every JSON document, laid out as serde_json lays it out.
// Strings escape only '"', '\' and U+0000-U+001F; everything else (Chinese, '/')
// is written as itself. Objects keep their declared order; maps are sorted by key.
// Floats take their shortest round-trip form with ".0" or an exponent; a float
// that is not finite is written as null.
#include <string>

#include "json/value.h"

namespace kova::json {

// No blanks at all: {"a":[1,2]}
std::string write_compact(const Value& value);

// Two-space indent, one member or element per line, ": " after keys, {} and []
// for empty containers, no trailing newline.
std::string write_pretty(const Value& value);

}  // namespace kova::json
