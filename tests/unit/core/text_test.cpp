/*
 * Checks the text helpers on literal inputs with exact results: broken UTF-8 and lone surrogates
 * turn into U+FFFD instead of failing, and lengths count characters, not bytes.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace kova::text {
namespace {

TEST(Text, Utf8ValidationAndRepair) {
  EXPECT_TRUE(is_valid_utf8("Kova 优化"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe4\xbc"));          // cut short
  EXPECT_EQ(sanitize_utf8("a\xffz"), "a\xEF\xBF\xBDz");
}

TEST(Text, Utf16Conversion) {
  EXPECT_EQ(utf16_to_utf8(u"C:\\游戏\\🎮.exe"), "C:\\游戏\\🎮.exe");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  // The literal is split because a hex escape takes every hex digit after it, so the b would join
  // \xBD.
  EXPECT_EQ(utf16_to_utf8(lone), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_to_utf16("🎮"), std::u16string(u"🎮"));
  EXPECT_EQ(utf8_to_utf16("🎮").size(), 2u);
}

TEST(Text, SmallHelpers) {
  EXPECT_EQ(count_chars("优化ab"), 4u);
  EXPECT_EQ(trim_end("msg \r\n\t"), "msg");
  EXPECT_EQ(hex32(0x80070005), "0x80070005");
  // Quoting an input: whole characters only, and a mark where the rest was left out.
  EXPECT_EQ(excerpt("abc", 3), "abc");
  EXPECT_EQ(excerpt("abcd", 3), "abc\u2026");
  EXPECT_EQ(excerpt("优化ab", 1), "优\u2026");
  EXPECT_EQ(excerpt("a\xF0\x9F\x8E\xAE" "b", 2), "a\xF0\x9F\x8E\xAE\u2026");
  // The mark adds 3 bytes: U+2026 is E2 80 A6 in UTF-8.
  EXPECT_EQ(excerpt(std::string(1'000'000, '9')).size(), kQuotedInputChars + 3);
  EXPECT_EQ(hex32(0xab), "0x000000AB");
}

}  // namespace
}  // namespace kova::text
