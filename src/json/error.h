#pragma once
// JSON failures carry serde_json's texts ("expected value at line 1 column 1") so
// they read the same to users as in the tools they already know.
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace kova::json {

// The text shown to the user for a JSON failure.
std::string error_into_message(const Error& error);

// "<message> at line L column C"; the bare message when the point is unknown
// (a value built in code), as serde_json reports errors that have no position.
std::string message_at(std::string_view message, TextPoint at);

}  // namespace kova::json
