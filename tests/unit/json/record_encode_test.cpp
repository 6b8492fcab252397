// Writing records, reading them back, values built in code, and codecs added
// from outside the module.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/error.h"
#include "json/record.h"
#include "printers.h"
#include "sample_records.h"

namespace kova::json {

// A type of another subsystem, read from and written as text like "Ctrl+K".
struct Hotkey {
  // May be empty: "+K" decodes to no modifier and the key K.
  std::string modifier;
  char key = 0;
  bool operator==(const Hotkey&) const = default;
};

template <>
struct Codec<Hotkey> {
  // Accepts exactly one character after the first '+'. In "Ctrl+K" the sign is at 4, and 4 + 2
  // equals the size 6. The npos test must stay: npos + 2 wraps round to 1, so a lone "K" would
  // otherwise pass the length check.
  static Decoded<Hotkey> decode(const Value& v) {
    // A value that isn't a string fails here and keeps the string codec's own message and
    // position.
    auto text = decode_as<std::string>(v);
    if (!text) return std::unexpected(text.error());
    const auto plus = text->find('+');
    if (plus == std::string::npos || plus + 2 != text->size()) {
      return std::unexpected(invalid_value(v, "a hotkey such as \"Ctrl+K\""));
    }
    return Hotkey{text->substr(0, plus), text->back()};
  }
  // Gives text that decode accepts as long as modifier holds no '+' of its own, since decode
  // splits at the first one.
  static Value encode(const Hotkey& h) { return Value(h.modifier + "+" + h.key); }
};

namespace {

using namespace samples;

struct Shortcut {
  std::string action;
  Hotkey keys;
  std::vector<Hotkey> alternatives;
  static auto json_record() {
    return record<Shortcut>("Shortcut", field("action", &Shortcut::action),
                            field("keys", &Shortcut::keys),
                            field_or("alternatives", &Shortcut::alternatives, {}));
  }
};

class RecordWriting : public ::testing::Test {
 protected:
  // Some values are chosen to differ from what a skipped field would hold: muted is false where
  // the layout falls back to true, and theme is not the default light.
  Settings settings{
      .name = "kova",
      .volume = 80,
      .ratio = 0.5,
      .nickname = std::nullopt,
      .muted = false,
      .tags = {"\xe4\xb8\xad\xe6\x96\x87", "b"},
      .theme = Theme::system,
      .origin = {3, -4},
  };
};

// The empty nickname is written as null rather than dropped, so the text has a key for each
// declared field.
TEST_F(RecordWriting, PrettyTextFollowsDeclarationOrder) {
  EXPECT_EQ(to_pretty(settings),
            "{\n"
            "  \"name\": \"kova\",\n"
            "  \"volume\": 80,\n"
            "  \"ratio\": 0.5,\n"
            "  \"nickname\": null,\n"
            "  \"muted\": false,\n"
            "  \"tags\": [\n"
            "    \"\xe4\xb8\xad\xe6\x96\x87\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"theme\": \"system\",\n"
            "  \"origin\": {\n"
            "    \"x\": 3,\n"
            "    \"y\": -4\n"
            "  }\n"
            "}");
}

// nickname gets a value first, so the filled state of the optional makes the round trip; the
// fixture leaves it empty.
TEST_F(RecordWriting, ReadsBackWhatItWrote) {
  settings.nickname = "k";
  auto back = decode_text<Settings>(to_compact(settings));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, settings);
  auto from_pretty = decode_text<Settings>(to_pretty(settings));
  ASSERT_TRUE(from_pretty.has_value()) << from_pretty.error().message;
  EXPECT_EQ(*from_pretty, settings);
}

// Two kinds of object meet in one record: counts comes from a std::map and is marked sorted, while
// extra is a declared object and keeps z before a.
TEST(RecordWritingMaps, StdMapsAreWrittenAsSortedMaps) {
  Bag bag{
      .extra = Value::object({{"z", 1}, {"a", 2}}), .counts = {{"b", 2}, {"a", 1}}, .level = {}};
  const Value v = encode(bag);
  EXPECT_EQ(v.find("counts")->member_order(), MemberOrder::sorted);
  EXPECT_EQ(v.find("extra")->member_order(), MemberOrder::declared);
  EXPECT_EQ(write_compact(v), R"({"extra":{"z":1,"a":2},"counts":{"a":1,"b":2},"level":null})");
}

// Widening 0.1f to double and printing that would give 0.10000000149011612, so the shortest text
// has to be found for the float itself. 3.4028235e38 is the largest finite float.
TEST(RecordWritingFloats, FloatsAreWrittenInTheirOwnShortestForm) {
  EXPECT_EQ(to_compact(Window{.title = "w", .scale = 0.1f}), R"({"title":"w","scale":0.1})");
  EXPECT_EQ(to_compact(std::vector<float>{1.0f, 3.4028235e38f}), "[1.0,3.4028235e38]");
}

// Keys may come in another order than the fields, and the integer 2 is accepted for a float. The
// error column is 10 because it counts the characters up to and including the offending 1.
TEST(RecordSpecialisation, TypesDeclaredFromOutsideReadAndWrite) {
  auto w = decode_text<Window>(R"({"scale": 2, "title": "main"})");
  ASSERT_TRUE(w.has_value()) << w.error().message;
  EXPECT_EQ(*w, (Window{.title = "main", .scale = 2.0f}));
  EXPECT_EQ(decode_text<Window>(R"({"title":1})").error().message,
            "invalid type: integer `1`, expected a string at line 1 column 10");
}

// A record may name members its bases declare; the second base does not start where
// the record does, so each member is reached through the record.
struct Tagged {
  std::string tag;
};
struct Counted {
  std::uint32_t count = 0;
};
struct TaggedCount : Tagged, Counted {
  bool on = false;

  // &TaggedCount::tag has the type std::string Tagged::*, which names the base and not the record,
  // so a field can't learn the record type from its argument alone.
  static auto json_record() {
    return record<TaggedCount>("TaggedCount", field("tag", &TaggedCount::tag), field_or("count", &TaggedCount::count, 7u),
                               field("on", &TaggedCount::on));
  }
};

// In array form fields are filled by position. ["u"] gives tag, count is absent and takes 7, then
// on has no fallback and fails at index 2: the reported length counts the fields already settled,
// not the one element present.
TEST(RecordInheritedMembers, MembersOfEveryBaseReadWriteAndFallBack) {
  auto read = decode_text<TaggedCount>(R"({"on": true, "tag": "t", "count": 3})");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->tag, "t");
  EXPECT_EQ(read->count, 3u);
  EXPECT_TRUE(read->on);
  EXPECT_EQ(to_compact(*read), R"({"tag":"t","count":3,"on":true})");
  EXPECT_EQ(decode_text<TaggedCount>(R"(["u"])").error().message,
            "invalid length 2, expected struct TaggedCount with 3 elements at line 1 column 5");
  auto absent = decode_text<TaggedCount>(R"({"tag": "u", "on": false})");
  ASSERT_TRUE(absent.has_value()) << absent.error().message;
  EXPECT_EQ(absent->count, 7u);
}

// A Value field keeps its positions from the source text: it begins at column 10, after {"extra":
// and a blank, and its 15 characters end at 25. The comparison with a built value still holds,
// because equality ignores positions.
TEST(RecordRawValues, ValueFieldsKeepWhatWasRead) {
  const std::string text = R"({"extra": {"k": [1, 2.5]}, "counts": {}})";
  auto bag = decode_text<Bag>(text);
  ASSERT_TRUE(bag.has_value()) << bag.error().message;
  EXPECT_EQ(bag->extra, Value::object({{"k", Value::array({1, 2.5})}}));
  EXPECT_EQ(bag->extra.span(), (TextSpan{{1, 10}, {1, 25}}));
  EXPECT_EQ(bag->level, std::nullopt);
}

// Values built in code have no place in any text: their failures carry no
// position, as serde_json's from_value reports them.
TEST(RecordBuiltValues, FailuresHaveNoPosition) {
  EXPECT_EQ(decode<Point>(Value::object({{"x", 1}})).error().message, "missing field `y`");
  EXPECT_EQ(decode<Point>(Value::object({{"x", "a"}, {"y", 1}})).error().message,
            R"(invalid type: string "a", expected i32)");
  EXPECT_EQ(decode<Point>(Value::array({1})).error().message,
            "invalid length 1, expected struct Point with 2 elements");
  auto ok = decode<Point>(Value::object({{"y", 2}, {"x", 1}}));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (Point{1, 2}));
}

// Position belongs to each value, not to the document: x came from text, but the failing y was
// pushed, so the message ends without line and column.
TEST(RecordBuiltValues, MembersAddedToAParsedValueHaveNoPosition) {
  auto v = parse(R"({"x": 1})");
  ASSERT_TRUE(v.has_value());
  v->push("y", "two");
  EXPECT_EQ(decode<Point>(*v).error().message, R"(invalid type: string "two", expected i32)");
}

// "Ctrl" is a string but no hotkey, so Codec<Hotkey> refuses it; 7 is no string, so the string
// codec does, from inside the list. Each column is the end of the offending token: 30 for "Ctrl"
// with its quotes, 47 for 7.
TEST(CustomCodec, ReadsWritesAndRefusesWithSerdeStyleMessages) {
  auto shortcut = decode_text<Shortcut>(R"({"action":"open","keys":"Ctrl+K"})");
  ASSERT_TRUE(shortcut.has_value()) << shortcut.error().message;
  EXPECT_EQ(shortcut->keys, (Hotkey{"Ctrl", 'K'}));
  EXPECT_TRUE(shortcut->alternatives.empty());
  EXPECT_EQ(to_compact(*shortcut), R"({"action":"open","keys":"Ctrl+K","alternatives":[]})");

  EXPECT_EQ(
      decode_text<Shortcut>(R"({"action":"open","keys":"Ctrl"})").error().message,
      R"(invalid value: string "Ctrl", expected a hotkey such as "Ctrl+K" at line 1 column 30)");
  EXPECT_EQ(
      decode_text<Shortcut>(R"({"action":"open","keys":"A+B","alternatives":[7]})").error().message,
      "invalid type: integer `7`, expected a string at line 1 column 47");
}

TEST(ErrorText, ErrorIntoMessageIsTheDisplayedText) {
  const auto failure = decode_text<Point>("[1]");
  EXPECT_EQ(error_into_message(failure.error()),
            "invalid length 1, expected struct Point with 2 elements at line 1 column 3");
}

}  // namespace
}  // namespace kova::json
