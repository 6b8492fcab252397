#include "core/unicode_lower.h"

#include <gtest/gtest.h>

namespace kova::text {
namespace {

// Upper case of every script lowers, one character to one or to several; what has
// no lower case, and bytes that are no UTF-8, stay as they are.
TEST(UnicodeLowerTest, EveryScriptLowersAndTheRestStays) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"ÄÖÜ Ÿ", "äöü ÿ"},
      {"ПАПКА Ё", "папка ё"},
      {"ΣΑ", "σα"},
      {"Ș Ț", "ș ț"},
      {"Ư Ơ", "ư ơ"},
      {"Ά Έ Ώ", "ά έ ώ"},
      {"ẞ", "ß"},
      {"ǅ Ǆ", "ǆ ǆ"},
      {"Ⅻ Ⓐ Ａ", "ⅻ ⓐ ａ"},
      {"Ա Ⴀ Ꭰ", "ա ⴀ ꭰ"},
      {"İ", "i\u0307"},
      {"\U00010400 \U0001E900", "\U00010428 \U0001E922"},
      {"游戏 ß ı", "游戏 ß ı"},
      {"A\xffZ\xe4\xbc", "a\xffz\xe4\xbc"},
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace kova::text
