// What the reader builds: integers apart from floats, exact extremes, decoded
// strings, objects with their order and repeated keys, and where each value sat.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "printers.h"

namespace kova::json {
namespace {

// Parses text and records a test failure with the reader's message if that goes wrong. EXPECT is
// needed here because gtest's fatal assertions don't compile in a function that returns a value;
// the caller gets a null Value instead and goes on.
Value parsed(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message);
  return v ? *v : Value();
}

// One literal with the kind it should get. Just the member that matches kind is compared; the
// factory functions below leave the other two at zero.
struct NumberCase {
  std::string text;
  Kind kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::ostream& operator<<(std::ostream& os, const NumberCase& c) { return os << c.text; }

NumberCase unsigned_case(std::string text, std::uint64_t u) {
  return {std::move(text), Kind::unsigned_integer, u, 0, 0};
}
NumberCase signed_case(std::string text, std::int64_t i) {
  return {std::move(text), Kind::signed_integer, 0, i, 0};
}
NumberCase float_case(std::string text, double f) {
  return {std::move(text), Kind::floating, 0, 0, f};
}

class NumberKinds : public ::testing::TestWithParam<NumberCase> {};

// The kind is asserted first, so a number read as the wrong kind stops here instead of being
// compared through an accessor that may convert it or come back empty.
TEST_P(NumberKinds, KeepsKindAndExactValue) {
  const NumberCase& c = GetParam();
  const Value v = parsed(c.text);
  ASSERT_EQ(v.kind(), c.kind);
  switch (c.kind) {
    case Kind::unsigned_integer:
      EXPECT_EQ(v.as_u64(), c.u);
      break;
    case Kind::signed_integer:
      EXPECT_EQ(v.as_i64(), c.i);
      break;
    default:
      // Bit for bit, so -0.0 and the last digit of a rounding both count.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*v.as_f64()), std::bit_cast<std::uint64_t>(c.f))
          << *v.as_f64() << " vs " << c.f;
  }
}

constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();

// The sign in the text picks the kind: 0 and 3 become unsigned, -1 signed. The long literals are
// the outer limits, 2^64 - 1 and -2^63; one step past either is covered by the next suite.
INSTANTIATE_TEST_SUITE_P(Integers, NumberKinds,
                         ::testing::Values(unsigned_case("0", 0), unsigned_case("3", 3),
                                         unsigned_case("18446744073709551615", kU64Max),
                                         signed_case("-1", -1),
                                         signed_case("-9223372036854775808", kI64Min)));

// An integer literal that fits no integer becomes a float, and "-0" is a float
// (there is no negative zero integer), as serde_json reads them.
INSTANTIATE_TEST_SUITE_P(IntegersThatBecomeFloats, NumberKinds,
                         ::testing::Values(float_case("18446744073709551616", 18446744073709551616.0),
                                         float_case("-9223372036854775809", -9223372036854775809.0),
                                         float_case("123456789012345678901234567890",
                                                    1.2345678901234568e29),
                                         float_case("-0", -0.0)));

// A fraction or exponent makes a float even of a whole value, so 3.0 and 1e3 belong here. The last
// two exponents don't fit 32 bits: zero stays zero whatever the power of ten, and 1e-99999999999
// underflows to zero.
INSTANTIATE_TEST_SUITE_P(
    Floats, NumberKinds,
    ::testing::Values(float_case("3.0", 3.0), float_case("1e3", 1000.0), float_case("1E5", 1e5),
                    float_case("2.5e-3", 0.0025), float_case("-0.0", -0.0), float_case("0.1", 0.1),
                    float_case("1.602176634e-19", 1.602176634e-19),
                    float_case("1.7976931348623157e308", std::numeric_limits<double>::max()),
                    float_case("2.2250738585072014e-308", std::numeric_limits<double>::min()),
                    float_case("4.9e-324", std::numeric_limits<double>::denorm_min()),
                    // Too small to represent: zero of the right sign, not an error.
                    float_case("1e-400", 0.0), float_case("-1e-400", -0.0),
                    float_case("0e99999999999", 0.0), float_case("1e-99999999999", 0.0)));

// A short decimal is read with one exact multiplication or division; these sit on both
// sides of where that is exact (2^53, 10^22) and must round as a full conversion does.
INSTANTIATE_TEST_SUITE_P(
    FloatsNearTheExactPath, NumberKinds,
    ::testing::Values(float_case("4.35", 4.35), float_case("123.4567891", 123.4567891),
                      float_case("7.0e-10", 7.0e-10), float_case("0.000001", 0.000001),
                      float_case("-429.4967295", -429.4967295), float_case("1e22", 1e22), float_case("1e23", 1e23),
                      float_case("1.5e-22", 1.5e-22), float_case("9007199254740992.0", 9007199254740992.0),
                      // 2^53 + 1 rounds to even; 17 digits no longer fit the exact path.
                      float_case("9007199254740993.0", 9007199254740992.0),
                      float_case("0.30000000000000004", 0.30000000000000004),
                      float_case("1234567890123456789.5", 1234567890123456789.5),
                      float_case("0.1e1", 1.0), float_case("100e-2", 1.0),
                      float_case("2.2250738585072011e-308", 2.2250738585072011e-308)));

// Conversion goes one way: as_f64 also takes integers, so -5 gives -5.0, but 3.0 gives no integer
// although it is whole. Between the integer accessors the range decides: 2^64 - 1 has no as_i64
// and -5 no as_u64.
TEST(ReaderNumbers, IntegerAccessorsDoNotTakeFloats) {
  const Value three_f = parsed("3.0");
  EXPECT_FALSE(three_f.as_u64());
  EXPECT_FALSE(three_f.as_i64());
  EXPECT_EQ(three_f.as_f64(), 3.0);
  const Value big = parsed("18446744073709551615");
  EXPECT_FALSE(big.as_i64()) << "does not fit an i64";
  EXPECT_EQ(parsed("-5").as_u64(), std::nullopt);
  EXPECT_EQ(parsed("-5").as_f64(), -5.0);
}

struct StringCase {
  std::string text;
  std::string content;
};

std::ostream& operator<<(std::ostream& os, const StringCase& c) { return os << c.text; }

class ReaderStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(ReaderStrings, DecodesContent) {
  const Value v = parsed(GetParam().text);
  ASSERT_TRUE(v.as_string());
  EXPECT_EQ(*v.as_string(), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, ReaderStrings,
    ::testing::Values(StringCase{R"("plain ascii text that is longer than a word")",
                               "plain ascii text that is longer than a word"},
                    StringCase{R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
                    StringCase{R"("a\u0000b")", std::string("a\0b", 3)},
                    StringCase{R"("\u00e9\u4E2D")", "\xc3\xa9\xe4\xb8\xad"},
                    StringCase{R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
                    StringCase{R"("\uD800\uDC00")", "\xf0\x90\x80\x80"},
                    StringCase{"\"\xe4\xb8\xad\xe6\x96\x87 and \\n mixed \xf0\x9f\x98\x80\"",
                               "\xe4\xb8\xad\xe6\x96\x87 and \n mixed \xf0\x9f\x98\x80"},
                    StringCase{"\"\x7f\"", "\x7f"}, StringCase{R"("")", ""}));

// Repeated keys stay separate members at their own index; reading merges nothing. Lookup by key
// then has to pick one: find("b") gives 1 from index 0, not 3 from index 2.
TEST(ReaderObjects, KeepMemberOrderAndRepeatedKeys) {
  const Value v = parsed(R"({"b":1,"a":2,"b":3})");
  const Members* members = v.as_object();
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].key, "b");
  EXPECT_EQ((*members)[1].key, "a");
  EXPECT_EQ((*members)[2].key, "b");
  EXPECT_EQ((*members)[2].value.as_u64(), 3u);
  EXPECT_EQ(v.find("b")->as_u64(), 1u) << "find returns the first match";
  EXPECT_EQ(v.member_order(), MemberOrder::declared);
}

TEST(ReaderObjects, AcceptsEveryJsonBlankAroundTokens) {
  const Value v = parsed(" \t\r\n{ \t\r\n\"k\" \t\r\n: \t\r\n[ 1 , 2 ] \t\r\n} \t\r\n");
  ASSERT_TRUE(v.find("k"));
  EXPECT_EQ(v.find("k")->size(), 2u);
}

// Spans are what decoding uses to point at a value the way serde_json would.
class ReaderSpans : public ::testing::Test {
 protected:
  // The expected positions below count from this text. Lines start at 1, and a column is the
  // number of characters already passed on that line, so the first character of a line begins at
  // column 0.
  const Value doc = parsed(
      "{\n"
      "  \"name\": \"kova\",\n"
      "  \"list\": [1, 22],\n"
      "  \"nested\" : {\"k\": null}\n"
      "}");
  // Takes line and column of the begin, then of the end, which lies one past the last character.
  static TextSpan span(std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2) {
    return {{l1, c1}, {l2, c2}};
  }
};

TEST_F(ReaderSpans, ContainersRunFromOpeningBracketToPastClosingOne) {
  EXPECT_EQ(doc.span(), span(1, 0, 5, 1));
  EXPECT_EQ(doc.find("list")->span(), span(3, 10, 3, 17));
  EXPECT_EQ(doc.find("nested")->span(), span(4, 13, 4, 24));
}

// String spans include the quotes: "kova" runs from 10 to 16, six characters for four letters.
TEST_F(ReaderSpans, ScalarsCoverTheirToken) {
  EXPECT_EQ(doc.find("name")->span(), span(2, 10, 2, 16));
  EXPECT_EQ(doc.find("list")->at(1)->span(), span(3, 14, 3, 16));
  EXPECT_EQ(doc.find("nested")->find("k")->span(), span(4, 19, 4, 23));
}

TEST_F(ReaderSpans, MembersRecordThePointBeforeTheColon) {
  const Members& members = *doc.as_object();
  EXPECT_EQ(members[0].colon, (TextPoint{2, 8}));
  EXPECT_EQ(members[2].colon, (TextPoint{4, 11})) << "after the blank that follows the key";
}

TEST(ReaderSpansBuilt, ValuesBuiltInCodeHaveNoPosition) {
  const Value v = Value::object({{"a", 1}});
  EXPECT_FALSE(v.span().begin.known());
  EXPECT_FALSE(v.find("a")->span().end.known());
}

}  // namespace
}  // namespace kova::json
