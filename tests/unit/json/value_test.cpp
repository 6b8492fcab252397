// Building values in code and comparing them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "printers.h"

namespace kova::json {
namespace {

// The sign of the value decides, not its C++ type: a non-negative int64_t is stored as unsigned.
// Parsed numbers follow the same rule, which is what lets Value(int64_t{7}) equal the parsed 7.
TEST(ValueBuilding, IntegersAreStoredBySignNotByCType) {
  EXPECT_EQ(Value(5).kind(), Kind::unsigned_integer);
  EXPECT_EQ(Value(std::int64_t{0}).kind(), Kind::unsigned_integer);
  EXPECT_EQ(Value(std::int8_t{-1}).kind(), Kind::signed_integer);
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).as_u64(),
            std::numeric_limits<std::uint64_t>::max());
  // Built and parsed integers compare equal however they were made.
  EXPECT_EQ(Value(std::int64_t{7}), *parse("7"));
  EXPECT_EQ(Value(-7), *parse("-7"));
}

// A string literal converts to bool by a built-in pointer conversion, which C++ prefers to a class
// conversion such as string_view. Without care for this in the constructors, "on" would become
// true.
TEST(ValueBuilding, TextIsAStringNotABoolean) {
  EXPECT_EQ(Value("on").kind(), Kind::string);
  EXPECT_EQ(Value(std::string_view("on")).kind(), Kind::string);
  EXPECT_EQ(Value(true).kind(), Kind::boolean);
}

TEST(ValueBuilding, PushKeepsRepeatsInsertReplacesTheFirst) {
  Value v = Value::object();
  v.push("a", 1);
  v.push("b", 2);
  v.push("a", 3);
  // Replaces the value at index 0 and leaves the later a at 3. The next call finds no c and
  // appends one.
  v.insert("a", 4);
  v.insert("c", 5);
  EXPECT_EQ(write_compact(v), R"({"a":4,"b":2,"a":3,"c":5})");
  EXPECT_EQ(v.find("a")->as_u64(), 4u);
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_EQ(v.size(), 4u);
}

TEST(ValueBuilding, PushReturnsTheStoredValueForNesting) {
  Value v = Value::object();
  // Refers to the value stored in v, so what goes in through inner shows up in v. No member is
  // added to v while the reference is in use.
  Value& inner = v.push("inner", Value::array());
  inner.push_back(1);
  inner.push_back(Value::object()).push("k", "v");
  EXPECT_EQ(write_compact(v), R"({"inner":[1,{"k":"v"}]})");
  EXPECT_EQ(v.find("inner")->at(1)->find("k")->as_string()->size(), 1u);
  EXPECT_EQ(v.find("inner")->at(2), nullptr);
}

// On a map push replaces instead of repeating: b goes from 1 to 3 and the size is three after c is
// added.
TEST(ValueBuilding, MapsHoldOneMemberPerKeyInKeyOrder) {
  Value m = Value::map({{"b", 1}, {"a", 2}});
  m.push("b", 3);
  m.insert("c", 4);
  const Members& members = *m.as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[1].key, "b");
  EXPECT_EQ(members[1].value.as_u64(), 3u);
  EXPECT_EQ(members[2].key, "c");
}

// The old content is dropped: push turns 5 into an object, push_back turns the text into an array.
TEST(ValueBuilding, PushTurnsOtherValuesIntoContainers) {
  Value v = 5;
  v.push("k", true);
  EXPECT_EQ(write_compact(v), R"({"k":true})");
  Value w = "text";
  w.push_back(nullptr);
  EXPECT_EQ(write_compact(w), "[null]");
}

TEST(ValueEquality, IntegersAndFloatsDiffer) {
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(*parse("3"), *parse("3.0"));
  EXPECT_EQ(*parse("1e3"), Value(1000.0));
  EXPECT_EQ(Value(-0.0), Value(0.0)) << "floats compare as IEEE doubles";
}

// Members are compared index by index, so order and count matter, while spans are left out: parsed
// has positions and built has none.
TEST(ValueEquality, ObjectsCompareMembersInSequenceIgnoringPositions) {
  const Value parsed = *parse("{ \"a\" : [1, {\"b\": null}],\n \"c\": \"d\" }");
  const Value built =
      Value::object({{"a", Value::array({1, Value::object({{"b", nullptr}})})}, {"c", "d"}});
  EXPECT_EQ(parsed, built);
  EXPECT_NE(*parse(R"({"c":"d","a":[1,{"b":null}]})"), built) << "order matters";
  EXPECT_NE(*parse(R"({"a":1,"a":1})"), *parse(R"({"a":1})")) << "repeats count";
}

}  // namespace
}  // namespace kova::json
