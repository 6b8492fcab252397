#pragma once
// Decoder tables: each row reads a text as one record type; the outcome is "OK "
// and the record written back compactly, or the reader's exact message.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/reader.h"
#include "json/record.h"

namespace kova::testing {

struct DecodeRow {
  std::string (*decode)(std::string_view);
  std::string text;
  std::string outcome;
  friend std::ostream& operator<<(std::ostream& os, const DecodeRow& r) { return os << r.text; }
};

template <class T>
std::string decode_outcome(std::string_view text) {
  auto decoded = json::decode_text<T>(text);
  if (!decoded) return json::error_into_message(decoded.error());
  return "OK " + json::to_compact(*decoded);
}

template <class T>
DecodeRow row(std::string text, std::string outcome) {
  return {&decode_outcome<T>, std::move(text), std::move(outcome)};
}

// The same read of a value that arrives already parsed (a command's arguments): the
// reader's messages then carry no position.
template <class T>
std::string decode_value_outcome(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return json::error_into_message(parsed.error());
  auto decoded = json::decode_value<T>(std::move(*parsed));
  if (!decoded) return json::error_into_message(decoded.error());
  return "OK " + json::to_compact(*decoded);
}

template <class T>
DecodeRow value_row(std::string text, std::string outcome) {
  return {&decode_value_outcome<T>, std::move(text), std::move(outcome)};
}

class DecodeTable : public ::testing::TestWithParam<DecodeRow> {};

}  // namespace kova::testing
