/*
 * Checks which texts are accepted as scheme GUIDs, subgroup keys and scheme names, what stored
 * form results, and how a refusal is worded. The functions under test are called directly on
 * literals, so no power store or machine is set up. Messages are compared whole, so a change of
 * wording shows here.
 */
#include "power_plan/scheme_guid.h"

#include <gtest/gtest.h>

namespace kova::power_plan {
namespace {

struct GuidCase {
  const char* input;
  const char* text;  // nullptr: refused with the input in the message
};

TEST(SchemeGuidTest, ReadsEveryWrittenFormOfOneNumberAndRefusesTheRest) {
  // The expected texts treat the input as one hexadecimal number that fills the GUID from the
  // right: +1 ends in 01 and {{ab}} in ab. One sign is accepted but not two, and a space is
  // refused between digits though not around them.
  const GuidCase cases[] = {
      {"  {54533251-82BE-4824-96C1-47B60B740D00}  ", "54533251-82be-4824-96c1-47b60b740d00"},
      {"54533251-82be-4824-96c1-47b60b740d00", "54533251-82be-4824-96c1-47b60b740d00"},
      {"5453325182be482496c147b60b740d00", "54533251-82be-4824-96c1-47b60b740d00"},
      {"+1", "00000000-0000-0000-0000-000000000001"},
      {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {"{{ab}}", "00000000-0000-0000-0000-0000000000ab"},
      // Leading zeros beyond 32 digits still fit in 128 bits.
      {"0054533251-82be-4824-96c1-47b60b740d00", "54533251-82be-4824-96c1-47b60b740d00"},
      {"", nullptr},
      {"xyz", nullptr},
      {"+", nullptr},
      {"--", nullptr},
      {"1-2 3", nullptr},
      {"154533251-82be-4824-96c1-47b60b740d00", nullptr},  // 129 bits
      {"++1", nullptr},
  };
  for (const auto& c : cases) {
    auto guid = validate_scheme_guid(c.input);
    if (c.text) {
      ASSERT_TRUE(guid) << c.input;
      EXPECT_EQ(scheme_guid_text(*guid), c.text) << c.input;
    } else {
      ASSERT_FALSE(guid) << c.input;
      EXPECT_EQ(guid.error().message, std::string("无效电源方案 GUID: ") + c.input);
    }
  }
}

TEST(SchemeGuidTest, GuidFieldsFollowWindowsOrder) {
  const auto guid = *validate_scheme_guid("54533251-82be-4824-96c1-47b60b740d00");
  EXPECT_EQ(guid.data1, 0x54533251u);
  EXPECT_EQ(guid.data2, 0x82beu);
  EXPECT_EQ(guid.data3, 0x4824u);
  // data4 is compared byte by byte in text order: 0x96 is the first pair of the fourth group and
  // 0x00 the last pair of the fifth.
  EXPECT_EQ(guid.data4[0], 0x96u);
  EXPECT_EQ(guid.data4[7], 0x00u);
}

TEST(SchemeGuidTest, SubgroupKeysNameNoSubgroupByNoneOrZero) {
  for (const char* none : {"none", " NONE ", "00000000-0000-0000-0000-000000000000",
                           "00000000-0000-0000-0000-000000000000\t"}) {
    // The answer has two layers: the outer one says that the text was accepted, the inner one is
    // empty when it names no subgroup.
    auto key = parse_subgroup_key(none);
    ASSERT_TRUE(key) << none;
    EXPECT_FALSE(key->has_value()) << none;
  }
  auto processor = parse_subgroup_key("{54533251-82BE-4824-96C1-47B60B740D00}");
  ASSERT_TRUE(processor && processor->has_value());
  EXPECT_EQ(scheme_guid_text(**processor), "54533251-82be-4824-96c1-47b60b740d00");
  // The zero GUID written another way is a GUID, not the no-subgroup word.
  EXPECT_TRUE(parse_subgroup_key("{0}")->has_value());
  // One of the two spaces before "nothing" ends the fixed text and the other belongs to the input,
  // which is quoted untrimmed.
  EXPECT_EQ(parse_subgroup_key(" nothing ").error().message, "无效电源方案 GUID:  nothing ");
}

TEST(SchemeGuidTest, SchemeNamesAreOneToSixtyFourVisibleCharacters) {
  std::string cjk64;
  // Each step adds one character of three UTF-8 bytes, so cjk64 is 192 bytes long and shows that
  // the limit counts characters.
  for (int i = 0; i < 64; ++i) cjk64 += "电";
  struct Case {
    std::string input;
    const char* stored;  // nullptr: refused
  };
  const Case cases[] = {
      {"  Kova 游戏  ", "Kova 游戏"},
      {cjk64, cjk64.c_str()},
      {cjk64 + "源", nullptr},
      {" " + cjk64 + " ", cjk64.c_str()},
      {"a\tb", nullptr},
      {"a\x7f", nullptr},
      {"a\xc2\x85z", nullptr},  // U+0085 inside the name
      {"   ", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto name = validate_scheme_name(c.input);
    if (c.stored) {
      ASSERT_TRUE(name) << c.input;
      EXPECT_EQ(*name, c.stored);
    } else {
      ASSERT_FALSE(name) << c.input;
      EXPECT_EQ(name.error().message, "方案名须为 1–64 个可见字符");
    }
  }
}

}  // namespace
}  // namespace kova::power_plan
