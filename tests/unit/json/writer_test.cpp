// The writer's layout, escaping and number forms, which every stored document
// and every message with JSON in it depends on.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "json/number_text.h"
#include "json/writer.h"
#include "printers.h"

namespace kova::json {
namespace {

struct FloatCase {
  double value;
  std::string text;
};

std::ostream& operator<<(std::ostream& os, const FloatCase& c) { return os << c.text; }

class FloatForms : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatForms, WritesShortestFormThatReadsBackAsFloat) {
  EXPECT_EQ(write_compact(Value(GetParam().value)), GetParam().text);
}

// A whole value keeps its .0, because without it the reader would return an integer. Plain form
// reaches up to 16 integer digits, as in 1e15, and down to 0.00001.
INSTANTIATE_TEST_SUITE_P(
    Plain, FloatForms,
    ::testing::Values(FloatCase{1.0, "1.0"}, FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"},
                    FloatCase{0.1, "0.1"}, FloatCase{0.3, "0.3"}, FloatCase{2.5, "2.5"},
                    FloatCase{3.14159, "3.14159"}, FloatCase{123.456, "123.456"},
                    FloatCase{-1234567.125, "-1234567.125"}, FloatCase{1e3, "1000.0"},
                    FloatCase{1e15, "1000000000000000.0"},
                    FloatCase{9007199254740992.0, "9007199254740992.0"},
                    FloatCase{0.0001, "0.0001"}, FloatCase{0.00001, "0.00001"},
                    FloatCase{1.25e-5, "0.0000125"}, FloatCase{0.001234, "0.001234"}));

// Past 16 integer digits or below 1e-5, an exponent without a '+' or padding.
INSTANTIATE_TEST_SUITE_P(
    Exponent, FloatForms,
    ::testing::Values(FloatCase{1e16, "1e16"}, FloatCase{1e17, "1e17"},
                    FloatCase{123456789012345678.0, "1.2345678901234568e17"},
                    FloatCase{1e21, "1e21"}, FloatCase{1e300, "1e300"}, FloatCase{1e-6, "1e-6"},
                    FloatCase{1e-7, "1e-7"}, FloatCase{1.5e-7, "1.5e-7"},
                    FloatCase{-2.5e-10, "-2.5e-10"}, FloatCase{5e-324, "5e-324"},
                    FloatCase{std::numeric_limits<double>::max(), "1.7976931348623157e308"}));

// JSON has no spelling for NaN or infinity. The kind is lost on the way: reading this text back
// gives nulls, not floats.
TEST(WriterNumbers, NonFiniteFloatsAreWrittenAsNull) {
  const Value v = Value::array({std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(write_compact(v), "[null,null,null]");
}

TEST(WriterNumbers, IntegersInDecimalAtTheirExtremes) {
  const Value v = Value::array(
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0, -1});
  EXPECT_EQ(write_compact(v), "[18446744073709551615,-9223372036854775808,0,-1]");
}

// Random bit patterns reach exponents and last digits that the tables above don't. The results are
// compared as bits, since == would take -0.0 for 0.0.
TEST(WriterNumbers, EveryFiniteDoubleReadsBackBitForBit) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937_64 bits(20240601);
  for (int k = 0; k < 20000; ++k) {
    const double d = std::bit_cast<double>(bits());
    // NaN and infinity would be written as null and fail the kind check below.
    if (!std::isfinite(d)) continue;
    const std::string text = write_compact(Value(d));
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(back->kind(), Kind::floating) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back->as_f64()), std::bit_cast<std::uint64_t>(d))
        << text;
  }
}

struct EscapeCase {
  std::string content;
  std::string text;
};

std::ostream& operator<<(std::ostream& os, const EscapeCase& c) { return os << c.text; }

class StringEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscapes, EscapesOnlyQuoteBackslashAndControls) {
  EXPECT_EQ(write_compact(Value(GetParam().content)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StringEscapes,
    ::testing::Values(
        EscapeCase{"plain", "\"plain\""}, EscapeCase{"", "\"\""},
        EscapeCase{"say \"hi\"", R"("say \"hi\"")"}, EscapeCase{"C:\\Users", R"("C:\\Users")"},
        EscapeCase{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        EscapeCase{std::string("\0\x01\x0b\x1b\x1f", 5), R"("\u0000\u0001\u000b\u001b\u001f")"},
        EscapeCase{"a/b", "\"a/b\""}, EscapeCase{"\x7f", "\"\x7f\""},
        EscapeCase{"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},
        EscapeCase{"\xf0\x9f\x98\x80 \xe2\x80\xa8", "\"\xf0\x9f\x98\x80 \xe2\x80\xa8\""},
        EscapeCase{"a long run of plain text, then\none newline",
                   R"("a long run of plain text, then\none newline")"}));

TEST(StringEscapesKeys, KeysAreEscapedLikeStrings) {
  EXPECT_EQ(write_compact(Value::object({{"k\"\n", 1}})), R"({"k\"\n":1})");
}

class WriterLayout : public ::testing::Test {
 protected:
  // Has empty containers both as members and inside a nested list, since pretty output lays them
  // out unlike filled ones.
  const Value doc = Value::object({
      {"name", "kova"},
      {"list", Value::array({1, 2.5, Value::array({Value::object()})})},
      {"empty_list", Value::array()},
      {"empty_object", Value::object()},
      {"flag", true},
      {"nothing", nullptr},
  });
};

TEST_F(WriterLayout, CompactHasNoBlanks) {
  EXPECT_EQ(write_compact(doc),
            R"({"name":"kova","list":[1,2.5,[{}]],"empty_list":[],"empty_object":{},)"
            R"("flag":true,"nothing":null})");
}

// An empty container stays on one line as [] or {}. A filled one puts its closing bracket on a new
// line, at the indent of the line that opened it.
TEST_F(WriterLayout, PrettyIndentsTwoSpacesOneItemPerLine) {
  EXPECT_EQ(write_pretty(doc),
            "{\n"
            "  \"name\": \"kova\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    [\n"
            "      {}\n"
            "    ]\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"flag\": true,\n"
            "  \"nothing\": null\n"
            "}");
}

// No newline follows the last character, so a caller that wants one has to add it.
TEST_F(WriterLayout, TopLevelScalarsAndEmptiesStandAlone) {
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_pretty(Value("s")), "\"s\"");
  EXPECT_EQ(write_pretty(Value()), "null");
}

TEST(WriterOrder, DeclaredObjectsKeepOrderAndRepeatedKeys) {
  Value v = Value::object();
  v.push("zeta", 1);
  v.push("alpha", 2);
  v.push("zeta", 3);
  EXPECT_EQ(write_compact(v), R"({"zeta":1,"alpha":2,"zeta":3})");
}

// Bytes count as unsigned: B is 0x42, _ is 0x5f, a is 0x61, and the key that starts with 0xc3
// comes last, where a signed comparison would put it first. A prefix sorts before the longer key,
// so a precedes ab.
TEST(WriterOrder, MapsAreWrittenInBytewiseKeyOrderWithOneMemberPerKey) {
  Value v = Value::map();
  for (const char* key : {"b", "\xc3\xa9", "ab", "B", "a", "_"}) v.push(key, key);
  v.push("a", "again");
  EXPECT_EQ(write_compact(v),
            "{\"B\":\"B\",\"_\":\"_\",\"a\":\"again\",\"ab\":\"ab\",\"b\":\"b\","
            "\"\xc3\xa9\":\"\xc3\xa9\"}");
}

TEST(WriterOrder, MapsEditedInPlaceAreStillWrittenSorted) {
  Value v = Value::map({{"m", 1}});
  // Appends straight to the member list and so skips the ordering that push does on a map. The
  // writer therefore can't rely on the stored order and has to put c before m itself.
  v.as_object()->push_back(Member{"c", 2, {}});
  EXPECT_EQ(write_compact(v), R"({"c":2,"m":1})");
}

// Documents far larger than the writer's first room, grown while a token is written:
// an escape-only string (six bytes out per byte in), many short tokens, deep indents.
TEST(WriterLargeDocuments, AreWrittenWholeAcrossEveryGrowth) {
  // 5000 control bytes become 30000 bytes of escapes, 30002 with the quotes.
  const std::string controls(5000, '\x01');
  std::string escaped;
  for (std::size_t i = 0; i < controls.size(); ++i) escaped += "\\u0001";
  EXPECT_EQ(write_compact(Value(controls)), "\"" + escaped + "\"");

  Value many = Value::array();
  std::string many_text = "[";
  for (int i = 0; i < 3000; ++i) {
    // Alternates floats and integers: 0.25, 1, 1.25, 3 and so on. Quarters are exact in binary, so
    // the float texts stay short.
    many.push_back(i % 2 ? Value(i) : Value(0.5 * i + 0.25));
    // The expected floats come from float_text, so this part tests joining and growth, not the
    // number form itself.
    many_text += (i ? "," : "") + (i % 2 ? std::to_string(i) : float_text(0.5 * i + 0.25));
  }
  EXPECT_EQ(write_compact(many), many_text + "]");

  Value deep = Value(true);
  // Each pass wraps the value so far in a one-element array, which makes 100 levels around true.
  for (int depth = 0; depth < 100; ++depth) deep = Value::array({std::move(deep)});
  std::string deep_text;
  // Pretty form puts each opening bracket on its own line at two blanks per level. That leaves
  // true at 200 blanks, and the closing brackets run from 198 blanks back to none.
  for (int depth = 0; depth < 100; ++depth) deep_text += std::string(depth * 2, ' ') + "[\n";
  deep_text += std::string(200, ' ') + "true";
  for (int depth = 99; depth >= 0; --depth) deep_text += "\n" + std::string(depth * 2, ' ') + "]";
  EXPECT_EQ(write_pretty(deep), deep_text);
}

TEST(WriterRoundTrip, CanonicalTextIsReproducedExactly) {
  const std::string text =
      R"({"b":[1,-2,3.5,1e300,"\u0000\n\u4e2d",true,null],"a":{"x":{},"y":[]},"b":0.1})";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  // \u4e2d is written as the character itself.
  EXPECT_EQ(write_compact(*v),
            "{\"b\":[1,-2,3.5,1e300,\"\\u0000\\n\xe4\xb8\xad\",true,null],"
            "\"a\":{\"x\":{},\"y\":[]},\"b\":0.1}");
  // Values sit at other positions in the pretty text, which equality ignores. Comparing the
  // compact forms as well is stricter, since == takes -0.0 and 0.0 as equal.
  auto again = parse(write_pretty(*v));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *v);
  EXPECT_EQ(write_compact(*again), write_compact(*v));
}

}  // namespace
}  // namespace kova::json
