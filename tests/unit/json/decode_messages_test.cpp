// Decoding failures must read exactly as serde_json's for the same text, position
// included. Each row decodes a text into a type; a success shows the value written
// back compactly after "OK ".
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/record.h"
#include "sample_records.h"

namespace kova::json {
namespace {

using namespace samples;
using StringToU32 = std::map<std::string, std::uint32_t>;

struct DecodeCase {
  std::string (*decode)(std::string_view);
  std::string text;
  std::string outcome;
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
  return os << ::testing::PrintToString(c.text);
}

template <class T>
std::string outcome_of(std::string_view text) {
  auto decoded = decode_text<T>(text);
  if (!decoded) return error_into_message(decoded.error());
  return "OK " + to_compact(*decoded);
}

template <class T>
DecodeCase row(std::string text, std::string outcome) {
  return DecodeCase{&outcome_of<T>, std::move(text), std::move(outcome)};
}

class DecodeMessages : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeMessages, MatchSerdeJson) {
  EXPECT_EQ(GetParam().decode(GetParam().text), GetParam().outcome);
}

// A scalar is judged once read (the point is past it); an array or object is
// refused on sight (the point is before its bracket).
INSTANTIATE_TEST_SUITE_P(
    Integers, DecodeMessages,
    ::testing::Values(
        row<std::uint8_t>("255", "OK 255"),
        row<std::uint8_t>("300", "invalid value: integer `300`, expected u8 at line 1 column 3"),
        row<std::uint8_t>("-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"),
        row<std::uint8_t>("1.5",
                          "invalid type: floating point `1.5`, expected u8 at line 1 column 3"),
        row<std::uint8_t>("-0",
                          "invalid type: floating point `-0.0`, expected u8 at line 1 column 2"),
        row<std::uint8_t>(R"("abc")",
                          R"(invalid type: string "abc", expected u8 at line 1 column 5)"),
        row<std::uint8_t>("null", "invalid type: null, expected u8 at line 1 column 4"),
        row<std::uint8_t>("true", "invalid type: boolean `true`, expected u8 at line 1 column 4"),
        row<std::uint8_t>("[1]", "invalid type: sequence, expected u8 at line 1 column 0"),
        row<std::uint8_t>(R"({"a":1})", "invalid type: map, expected u8 at line 1 column 0"),
        row<std::uint8_t>(" \n  [1]", "invalid type: sequence, expected u8 at line 2 column 2"),
        row<std::uint32_t>(
            "1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"),
        row<std::uint32_t>(R"("abc")",
                           R"(invalid type: string "abc", expected u32 at line 1 column 5)"),
        row<std::uint64_t>("18446744073709551615", "OK 18446744073709551615"),
        row<std::uint64_t>("18446744073709551616",
                           "invalid type: floating point `1.8446744073709552e19`, expected u64 at "
                           "line 1 column 20"),
        row<std::int64_t>("-9223372036854775808", "OK -9223372036854775808"),
        row<std::int64_t>(
            "9223372036854775808",
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"),
        row<std::int8_t>("-128", "OK -128"),
        row<std::int8_t>("-129", "invalid value: integer `-129`, expected i8 at line 1 column 4"),
        row<std::int8_t>("128", "invalid value: integer `128`, expected i8 at line 1 column 3"),
        row<std::int32_t>(
            "2147483648",
            "invalid value: integer `2147483648`, expected i32 at line 1 column 10")));

INSTANTIATE_TEST_SUITE_P(
    OtherScalars, DecodeMessages,
    ::testing::Values(
        row<double>("1", "OK 1.0"), row<double>("-1", "OK -1.0"),
        row<double>(R"("x")", R"(invalid type: string "x", expected f64 at line 1 column 3)"),
        row<float>("0.1", "OK 0.1"),
        row<bool>("1", "invalid type: integer `1`, expected a boolean at line 1 column 1"),
        row<bool>("null", "invalid type: null, expected a boolean at line 1 column 4"),
        row<std::string>("null", "invalid type: null, expected a string at line 1 column 4"),
        row<std::string>("5", "invalid type: integer `5`, expected a string at line 1 column 1"),
        row<std::string>("[]", "invalid type: sequence, expected a string at line 1 column 0"),
        row<std::optional<std::uint32_t>>("null", "OK null"),
        row<std::optional<std::uint32_t>>(
            R"("x")", R"(invalid type: string "x", expected u32 at line 1 column 3)")));

// Strings in messages are quoted the way serde_json shows them.
INSTANTIATE_TEST_SUITE_P(
    QuotedStrings, DecodeMessages,
    ::testing::Values(
        row<std::uint8_t>(
            R"("a\"b\\c\n\t\r\u0000")",
            R"(invalid type: string "a\"b\\c\n\t\r\0", expected u8 at line 1 column 21)"),
        row<std::uint8_t>(
            R"("\u0001\u007f\u0085'")",
            R"(invalid type: string "\u{1}\u{7f}\u{85}'", expected u8 at line 1 column 21)"),
        row<std::uint8_t>(
            "\"\xe4\xb8\xad\xe6\x96\x87\"",
            "invalid type: string \"\xe4\xb8\xad\xe6\x96\x87\", expected u8 at line 1 column 8"),
        // Separators, format, private-use and combining characters are shown as code points.
        row<std::uint8_t>(
            R"("\u4e2d\u3000\u6587\u00a0\u200b\u2028\ue000x\u0301\ufe0f")",
            "invalid type: string \"\xe4\xb8\xad\\u{3000}\xe6\x96\x87\\u{a0}\\u{200b}\\u{2028}"
            "\\u{e000}x\\u{301}\\u{fe0f}\", expected u8 at line 1 column 57")));

INSTANTIATE_TEST_SUITE_P(
    Containers, DecodeMessages,
    ::testing::Values(
        row<std::vector<std::uint32_t>>(
            "{}", "invalid type: map, expected a sequence at line 1 column 0"),
        row<std::vector<std::uint32_t>>(
            R"("ab")", R"(invalid type: string "ab", expected a sequence at line 1 column 4)"),
        row<std::vector<std::uint32_t>>(
            R"([1, "x"])", R"(invalid type: string "x", expected u32 at line 1 column 7)"),
        row<std::vector<std::uint32_t>>(
            "[1,\n  -2]", "invalid value: integer `-2`, expected u32 at line 2 column 4"),
        row<StringToU32>("[]", "invalid type: sequence, expected a map at line 1 column 0"),
        row<StringToU32>(R"({"b":1,"a":2,"b":3})", R"(OK {"a":2,"b":3})"),
        row<StringToU32>(R"({"a":"x"})",
                         R"(invalid type: string "x", expected u32 at line 1 column 8)")));

// Unknown keys are skipped; a repeated known key is refused where serde_json
// notices it, just before the ':' of the repeat; a missing field is reported past
// the closing brace.
INSTANTIATE_TEST_SUITE_P(
    ObjectForm, DecodeMessages,
    ::testing::Values(
        row<Point>(R"({"x":1,"y":2})", R"(OK {"x":1,"y":2})"),
        row<Point>(R"({"y":2,"x":1,"z":3})", R"(OK {"x":1,"y":2})"),
        row<Point>(R"({"z":1,"z":2,"x":1,"y":1})", R"(OK {"x":1,"y":1})"),
        row<Point>(R"({"x":1})", "missing field `y` at line 1 column 7"),
        row<Point>("{}", "missing field `x` at line 1 column 2"),
        row<Point>("{ }", "missing field `x` at line 1 column 3"),
        row<Point>("{\n  \"x\": 1\n}", "missing field `y` at line 3 column 1"),
        row<Point>(R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"),
        row<Point>(R"({"x":1,"x" :2})", "duplicate field `x` at line 1 column 11"),
        row<Point>("{\"x\":1,\n\"x\"\n  :2}", "duplicate field `x` at line 3 column 2"),
        row<Point>(R"({"x":1,"y":2,"x":3})", "duplicate field `x` at line 1 column 16"),
        row<Point>(R"({"x":"a","x":2})",
                   R"(invalid type: string "a", expected i32 at line 1 column 8)"),
        row<Tail>(R"({"head":1})", R"(OK {"head":1,"tail":7})"), row<Empty>(R"({"a":1})", "OK {}"),
        row<Settings>(R"({"volume":3})", "missing field `name` at line 1 column 12"),
        row<Settings>(R"({"name":"n"})", "missing field `volume` at line 1 column 12"),
        row<Settings>(
            R"({"name":"n","volume":3,"ratio":1,"tags":[],"theme":"dark","origin":{"x":1,"y":2}})",
            R"(OK {"name":"n","volume":3,"ratio":1.0,"nickname":null,"muted":true,"tags":[],)"
            R"("theme":"dark","origin":{"x":1,"y":2}})"),
        row<Settings>(
            R"({"name":"n","volume":3,"ratio":1.5,"nickname":"nn","muted":false,)"
            "\"tags\":[\"a\",\"\xe4\xb8\xad\"],\"theme\":\"light\",\"origin\":[1,2]}",
            R"(OK {"name":"n","volume":3,"ratio":1.5,"nickname":"nn","muted":false,)"
            "\"tags\":[\"a\",\"\xe4\xb8\xad\"],\"theme\":\"light\",\"origin\":{\"x\":1,\"y\":2}}"),
        row<Settings>(
            R"({"name":"n","volume":300,"ratio":1,"tags":[],"theme":"dark","origin":{"x":1,"y":2}})",
            "invalid value: integer `300`, expected u8 at line 1 column 24"),
        // A present null is still a value: it suits std::optional, not a field_or bool.
        row<Settings>(
            R"({"name":"n","volume":3,"ratio":1,"nickname":null,"muted":null,"tags":[],"theme":"dark","origin":[1,2]})",
            "invalid type: null, expected a boolean at line 1 column 61"),
        row<Settings>(
            R"({"name":"n","volume":3,"ratio":1,"tags":[1],"theme":"dark","origin":{"x":1,"y":2}})",
            "invalid type: integer `1`, expected a string at line 1 column 42"),
        row<Settings>(
            R"({"name":"n","volume":3,"ratio":1,"tags":[],"theme":"dim","origin":{"x":1,"y":2}})",
            "unknown variant `dim`, expected one of `light`, `dark`, `system` at line 1 column 56"),
        row<Settings>(
            R"({"name":"n","volume":3,"ratio":1,"tags":[],"theme":"dark","origin":{"x":1}})",
            "missing field `y` at line 1 column 74"),
        row<Settings>("{\n  \"name\": \"n\",\n  \"volume\": 3,\n  \"ratio\": \"r\"\n}",
                      R"(invalid type: string "r", expected f64 at line 4 column 14)")));

// A strict record names every key it declares, where the undeclared key ends; its
// array form and its declared keys read as any record's.
INSTANTIATE_TEST_SUITE_P(
    StrictAndAliased, DecodeMessages,
    ::testing::Values(
        row<StrictTriple>(R"({"a":1,"b":2})", R"(OK {"a":1,"b":2,"c":null})"),
        row<StrictTriple>(R"({"a":1,"x":2,"b":2})",
                          "unknown field `x`, expected one of `a`, `b`, `c` at line 1 column 10"),
        row<StrictTriple>(R"({"a":1,"a":2,"x":2})", "duplicate field `a` at line 1 column 10"),
        row<StrictTriple>(R"({"x":"not even read","a":1})",
                          "unknown field `x`, expected one of `a`, `b`, `c` at line 1 column 4"),
        row<StrictTriple>("[1,2,3]", R"(OK {"a":1,"b":2,"c":3})"),
        row<StrictPair>(R"({"b":1,"A":2})", "unknown field `A`, expected `a` or `b` at line 1 column 10"),
        row<StrictSolo>(R"({"b":1})", "unknown field `b`, expected `a` at line 1 column 4"),
        row<StrictEmpty>(R"({"b":1})", "unknown field `b`, there are no fields at line 1 column 4"),
        row<StrictEmpty>("{}", "OK {}"),
        row<Aliased>(R"({"expected_ac":1,"value":2})", R"(OK {"expected":1,"value":2})"),
        row<Aliased>(R"({"expected":1,"value":2})", R"(OK {"expected":1,"value":2})"),
        row<Aliased>(R"({"expected":1,"expected_ac":1,"value":2})",
                     "duplicate field `expected` at line 1 column 27"),
        row<Aliased>(R"({"value":2})", "missing field `expected` at line 1 column 11")));

// Fields in declaration order; a short array is reported past its ']', a long one
// at the first element too many.
INSTANTIATE_TEST_SUITE_P(
    PositionalForm, DecodeMessages,
    ::testing::Values(
        row<Point>("[1,2]", R"(OK {"x":1,"y":2})"),
        row<Point>("[1]",
                   "invalid length 1, expected struct Point with 2 elements at line 1 column 3"),
        row<Point>("[]",
                   "invalid length 0, expected struct Point with 2 elements at line 1 column 2"),
        row<Point>("[1,2,3]", "trailing characters at line 1 column 6"),
        row<Point>("[1, 2,\n   3]", "trailing characters at line 2 column 4"),
        row<Point>(R"([1,"a"])", R"(invalid type: string "a", expected i32 at line 1 column 6)"),
        row<Solo>("[]", "invalid length 0, expected struct Solo with 1 element at line 1 column 2"),
        row<Solo>("[1,2]", "trailing characters at line 1 column 4"), row<Empty>("[]", "OK {}"),
        row<Empty>("[ 1, 2]", "trailing characters at line 1 column 3"),
        row<Tail>("[1]", R"(OK {"head":1,"tail":7})"),
        row<Tail>("[1,2]", R"(OK {"head":1,"tail":2})"),
        row<Tail>("[]",
                  "invalid length 0, expected struct Tail with 2 elements at line 1 column 2"),
        row<Settings>(
            R"(["n",3,1.0,null,true,[],"dark",[0,0]])",
            R"(OK {"name":"n","volume":3,"ratio":1.0,"nickname":null,"muted":true,"tags":[],)"
            R"("theme":"dark","origin":{"x":0,"y":0}})"),
        row<Settings>(
            R"(["n",3,1.0,null,true,[],"dark"])",
            "invalid length 7, expected struct Settings with 8 elements at line 1 column 31"),
        // std::optional fields are still required by position; only field_or may be left out.
        row<Settings>(
            R"(["n",3,1.0])",
            "invalid length 3, expected struct Settings with 8 elements at line 1 column 11"),
        row<Settings>(
            R"(["n",3,1.0,null])",
            "invalid length 5, expected struct Settings with 8 elements at line 1 column 16"),
        row<Settings>(R"(["n",3,1.0,null,true,[],"dark",[0,0],1])",
                      "trailing characters at line 1 column 38")));

INSTANTIATE_TEST_SUITE_P(
    NotARecord, DecodeMessages,
    ::testing::Values(
        row<Point>(R"("p")",
                   R"(invalid type: string "p", expected struct Point at line 1 column 3)"),
        row<Point>("5", "invalid type: integer `5`, expected struct Point at line 1 column 1"),
        row<Point>("null", "invalid type: null, expected struct Point at line 1 column 4"),
        row<Point>("1.5",
                   "invalid type: floating point `1.5`, expected struct Point at line 1 column 3"),
        row<Point>(" true",
                   "invalid type: boolean `true`, expected struct Point at line 1 column 5")));

INSTANTIATE_TEST_SUITE_P(
    Nested, DecodeMessages,
    ::testing::Values(
        row<std::vector<Point>>(R"([{"x":1,"y":2},{"x":1}])",
                                "missing field `y` at line 1 column 22"),
        row<std::vector<Point>>(
            "[[1,2],[3]]",
            "invalid length 1, expected struct Point with 2 elements at line 1 column 10"),
        row<Bag>(R"({"extra":{"k":[1,2.5,"s"]},"counts":{"b":2,"a":1},"level":-3})",
                 R"(OK {"extra":{"k":[1,2.5,"s"]},"counts":{"a":1,"b":2},"level":-3})"),
        row<Bag>(R"({"extra":null,"counts":{},"level":-200})",
                 "invalid value: integer `-200`, expected i8 at line 1 column 38"),
        row<Bag>(R"({"counts":{}})", "missing field `extra` at line 1 column 13"),
        row<Bag>(R"({"extra":1,"counts":[]})",
                 "invalid type: sequence, expected a map at line 1 column 20")));

INSTANTIATE_TEST_SUITE_P(
    Enumerations, DecodeMessages,
    ::testing::Values(
        row<Theme>(R"("dark")", R"(OK "dark")"),
        row<Theme>(
            R"("dim")",
            "unknown variant `dim`, expected one of `light`, `dark`, `system` at line 1 column 5"),
        row<Theme>(
            R"("Dark")",
            "unknown variant `Dark`, expected one of `light`, `dark`, `system` at line 1 column 6"),
        row<Switch>(R"("up")", "unknown variant `up`, expected `on` or `off` at line 1 column 4"),
        row<Lone>(R"("two")", "unknown variant `two`, expected `only` at line 1 column 5"),
        // Anything but a string or a one-member object is no enumeration at all.
        row<Theme>("5", "expected value at line 1 column 1"),
        row<Theme>("null", "expected value at line 1 column 1"),
        row<Theme>(R"(["dark"])", "expected value at line 1 column 1"),
        row<Theme>(R"({"dark":null})", R"(OK "dark")"),
        row<Theme>(
            R"({"dim":null})",
            "unknown variant `dim`, expected one of `light`, `dark`, `system` at line 1 column 6"),
        row<Theme>(R"({"dark":1})", "invalid type: integer `1`, expected unit at line 1 column 9"),
        row<Theme>(R"({"dark":[1]})", "invalid type: sequence, expected unit at line 1 column 8"),
        row<Theme>(R"({"dark":null,"x":1})", "expected value at line 1 column 12"),
        row<Theme>("{}", "expected value at line 1 column 2")));

// The reader's failure passes through decode_text unchanged.
INSTANTIATE_TEST_SUITE_P(
    SyntaxFirst, DecodeMessages,
    ::testing::Values(row<Point>(R"({"x":1,"y":2)",
                               "EOF while parsing an object at line 1 column 12"),
                    row<Point>(R"({"x":1,"y":2} x)", "trailing characters at line 1 column 15")));

}  // namespace
}  // namespace kova::json
