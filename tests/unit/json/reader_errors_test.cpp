// The reader's failures must read exactly as serde_json's, position included:
// other parts of the system quote these texts.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "json/reader.h"

namespace kova::json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string message;
};

std::ostream& operator<<(std::ostream& os, const SyntaxCase& c) {
  return os << ::testing::PrintToString(c.text);
}

class ReaderErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(ReaderErrors, ReportsSerdeJsonMessageAndPosition) {
  const SyntaxCase& c = GetParam();
  auto parsed = parse(c.text);
  ASSERT_FALSE(parsed.has_value()) << "parsed as something";
  EXPECT_EQ(parsed.error().message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Document, ReaderErrors,
    ::testing::Values(SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
                    SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
                    SyntaxCase{"\n\n  ", "EOF while parsing a value at line 3 column 2"},
                    SyntaxCase{"x", "expected value at line 1 column 1"},
                    SyntaxCase{"  x", "expected value at line 1 column 3"},
                    SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
                    SyntaxCase{"1x", "trailing characters at line 1 column 2"},
                    SyntaxCase{"{} {}", "trailing characters at line 1 column 4"},
                    SyntaxCase{"[1] ,", "trailing characters at line 1 column 5"},
                    SyntaxCase{"[1,\n 2,\n 3]\n x", "trailing characters at line 4 column 2"}));

INSTANTIATE_TEST_SUITE_P(
    Literals, ReaderErrors,
    ::testing::Values(SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
                    SyntaxCase{"nxll", "expected ident at line 1 column 2"},
                    SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
                    SyntaxCase{"trux", "expected ident at line 1 column 4"},
                    SyntaxCase{"falsy", "expected ident at line 1 column 5"},
                    SyntaxCase{"{\n  \"a\": 1,\n  \"b\": tru\n}",
                               "expected ident at line 4 column 0"}));

INSTANTIATE_TEST_SUITE_P(
    Numbers, ReaderErrors,
    ::testing::Values(SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
                    SyntaxCase{"-x", "invalid number at line 1 column 2"},
                    SyntaxCase{"[-]", "invalid number at line 1 column 3"},
                    SyntaxCase{"01", "invalid number at line 1 column 2"},
                    SyntaxCase{"-01", "invalid number at line 1 column 3"},
                    SyntaxCase{"00", "invalid number at line 1 column 2"},
                    SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
                    SyntaxCase{"1.x", "invalid number at line 1 column 3"},
                    SyntaxCase{"[1.]", "invalid number at line 1 column 4"},
                    SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
                    SyntaxCase{"1e+", "EOF while parsing a value at line 1 column 3"},
                    SyntaxCase{"1ex", "invalid number at line 1 column 3"},
                    SyntaxCase{"1e+x", "invalid number at line 1 column 4"},
                    SyntaxCase{"1e400", "number out of range at line 1 column 5"},
                    SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
                    SyntaxCase{"1.8e308", "number out of range at line 1 column 7"},
                    // An exponent past i32 is refused where it overflows, not at its end.
                    SyntaxCase{"1e99999999999", "number out of range at line 1 column 12"},
                    SyntaxCase{"[1e99999999999, 2]", "number out of range at line 1 column 13"},
                    SyntaxCase{"[+1]", "expected value at line 1 column 2"},
                    SyntaxCase{"[.5]", "expected value at line 1 column 2"},
                    SyntaxCase{"[nan]", "expected ident at line 1 column 3"},
                    SyntaxCase{"[NaN]", "expected value at line 1 column 2"},
                    SyntaxCase{"[Infinity]", "expected value at line 1 column 2"}));

INSTANTIATE_TEST_SUITE_P(
    Strings, ReaderErrors,
    ::testing::Values(
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"abc\\", "EOF while parsing a string at line 1 column 5"},
        // A raw newline is a control character, reported just past it: on the next line.
        SyntaxCase{
            "\"a\nb\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        SyntaxCase{
            "\n\n  \"a\tb\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 5"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12x4\"", "invalid escape at line 1 column 7"},
        SyntaxCase{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"\"\\ud800\\u0041\"",
                   "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
        SyntaxCase{"\"\\ud800\\", "EOF while parsing a string at line 1 column 8"},
        SyntaxCase{"\"\\ud800\\u", "EOF while parsing a string at line 1 column 9"}));

// Invalid UTF-8 inside a string is reported past its closing quote; outside
// strings a stray byte is just an unexpected character.
INSTANTIATE_TEST_SUITE_P(
    Utf8, ReaderErrors,
    ::testing::Values(
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xe4\xb8\"", "invalid unicode code point at line 1 column 4"},
        SyntaxCase{"[\"ok\", \"\xc0\xaf\" ]", "invalid unicode code point at line 1 column 11"},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        SyntaxCase{"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        SyntaxCase{"\"\xe4\xb8\\n\"", "invalid unicode code point at line 1 column 6"},
        SyntaxCase{"\"\xff\\x\"", "invalid escape at line 1 column 4"},
        SyntaxCase{"\"\xff", "EOF while parsing a string at line 1 column 2"},
        SyntaxCase{"\xff", "expected value at line 1 column 1"},
        SyntaxCase{"[1]\xff", "trailing characters at line 1 column 4"},
        SyntaxCase{"\xef\xbb\xbf"
                   "1",
                   "expected value at line 1 column 1"}));

INSTANTIATE_TEST_SUITE_P(
    Arrays, ReaderErrors,
    ::testing::Values(SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
                    SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
                    SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
                    SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
                    SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                    SyntaxCase{"[,1]", "expected value at line 1 column 2"},
                    SyntaxCase{"[1,,2]", "expected value at line 1 column 4"},
                    SyntaxCase{"{\n  \"a\": 1,\n  \"b\": [1, 2\n  }",
                               "expected `,` or `]` at line 4 column 3"}));

INSTANTIATE_TEST_SUITE_P(
    Objects, ReaderErrors,
    ::testing::Values(SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
                    SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
                    SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
                    SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                    SyntaxCase{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
                    SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                    SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                    SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
                    SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
                    SyntaxCase{"{,}", "key must be a string at line 1 column 2"},
                    SyntaxCase{"{\"a\":1,,}", "key must be a string at line 1 column 8"},
                    SyntaxCase{"{\"a\":1,\"b\"}", "expected `:` at line 1 column 11"}));

// Extensions other readers accept are refused.
INSTANTIATE_TEST_SUITE_P(
    NotJson, ReaderErrors,
    ::testing::Values(SyntaxCase{"// c\n1", "expected value at line 1 column 1"},
                    SyntaxCase{"1 // c", "trailing characters at line 1 column 3"},
                    SyntaxCase{"\x0c"
                               "1",
                               "expected value at line 1 column 1"},
                    SyntaxCase{"{'a':1}", "key must be a string at line 1 column 2"}));

TEST(ReaderDepth, AcceptsNestingUpTo127) {
  const std::string arrays = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(arrays).has_value());
  std::string objects;
  for (int k = 0; k < 127; ++k) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse(objects).has_value());
}

TEST(ReaderDepth, RefusesThe128thLevelAtItsBracket) {
  const std::string arrays = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse(arrays).error().message, "recursion limit exceeded at line 1 column 128");
  std::string mixed;
  for (int k = 0; k < 64; ++k) mixed += "[{\"a\":";
  mixed += "1";
  for (int k = 0; k < 64; ++k) mixed += "}]";
  EXPECT_EQ(parse(mixed).error().message, "recursion limit exceeded at line 1 column 380");
}

TEST(ReaderDepth, SiblingsDoNotAddUp) {
  std::string wide = "[";
  for (int k = 0; k < 300; ++k) wide += std::string(k ? "," : "") + "[[1]]";
  wide += "]";
  EXPECT_TRUE(parse(wide).has_value());
}

}  // namespace
}  // namespace kova::json
