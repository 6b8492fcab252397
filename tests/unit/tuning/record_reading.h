#pragma once
// Reading records in table tests: the reader's refusal of a text, a text that must
// read, and one-place edits of a good document.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.h"

namespace kova::tuning::record_reading {

// "" when the text reads as T, otherwise the reader's message.
template <class T>
std::string refusal_of(std::string_view text) {
  auto read = json::decode_text<T>(text);
  return read ? "" : read.error().message;
}

template <class T>
T read_or_fail(std::string_view text) {
  auto read = json::decode_text<T>(text);
  EXPECT_TRUE(read) << read.error().message << "\n" << text;
  return read.value_or(T{});
}

// Replaces the one occurrence of `from` in `text`.
inline std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace kova::tuning::record_reading
