#pragma once
// The one strict reader for every JSON document: RFC 8259 and nothing more (no
// comments, no trailing commas, no NaN), valid UTF-8 only, nesting at most 127
// deep. Failures read exactly as serde_json's, e.g. "trailing characters at line 1
// column 3".
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace kova::json {

// Parses one document; blanks may surround the value. Every value in the result
// carries its span in `text`. Floats are rounded correctly (serde_json's default
// parser can be one unit off in the last place for long mantissas). Documents of
// 4 GiB or more are refused.
Result<Value> parse(std::string_view text);

}  // namespace kova::json
