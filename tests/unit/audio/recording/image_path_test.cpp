/*
 * Runs tables of Windows path spellings through the two image path functions. The first table pins
 * the text a path is compared by, and the second checks which pairs count as the same image.
 */
#include <gtest/gtest.h>

#include <string>

#include "recording/image_path.h"

namespace kova::audio {
namespace {

using namespace std::string_literals;

TEST(ImagePathTest, ComparisonTextsOfImagePaths) {
  struct Case {
    std::string path;
    // Empty when nothing is left to compare, as with blanks or NULs alone.
    std::optional<std::string> text;
  };
  // The s suffix keeps the NULs in a literal; without it the string would end at the first one and
  // the trimming would go untested.
  const Case cases[] = {
      {"C:/Games/X.exe", "c:\\games\\x.exe"},
      {"\\\\?\\c:\\games\\x.exe", "c:\\games\\x.exe"},
      {"\\??\\C:\\Games\\X.exe", "c:\\games\\x.exe"},
      {"\\\\?\\UNC\\srv\\share\\x.exe", "\\\\srv\\share\\x.exe"},
      {"//?/UNC/srv/share/x.exe", "\\\\srv\\share\\x.exe"},
      {"C:\\", "c:\\"},
      {"C:\\Games\\\\", "c:\\games"},
      {"  \tC:\\Games\\X.exe\u3000", "c:\\games\\x.exe"},
      {"C:\\Games\\X.exe\0\0"s, "c:\\games\\x.exe"},
      // Only ASCII letters fold; other characters are compared as they are.
      {"C:\\Spiele\\ÄÖ.exe", "c:\\spiele\\ÄÖ.exe"},
      // The prefix comes off once: what follows it is kept as it is.
      {"\\\\?\\\\\\?\\C:\\x.exe", "\\\\?\\c:\\x.exe"},
      {"", std::nullopt},
      {" \t\r\n\u00a0", std::nullopt},
      {"\0\0"s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_image_path(c.path), c.text) << c.path;
}

TEST(ImagePathTest, SameImageNeedsAComparisonTextOnBothSides) {
  struct Case {
    const char* expected;
    const char* actual;
    bool same;
  };
  // Two blank paths are equal as strings yet must not match, since neither names an image. The Ä
  // and ä pair differs because only ASCII letters fold.
  const Case cases[] = {
      {"C:/Games/X.exe", "\\\\?\\c:\\games\\x.exe", true},
      {"\\\\?\\UNC\\srv\\share\\x.exe", "\\\\srv\\share\\x.exe", true},
      {"C:\\Games\\X.exe", "C:\\Games\\Y.exe", false},
      {"C:\\Games\\X.exe", "D:\\Games\\X.exe", false},
      {"C:\\Games\\Ä.exe", "C:\\Games\\ä.exe", false},
      {"   ", "   ", false},
      {"", "", false},
      {"C:\\Games\\X.exe", " ", false},
      {" ", "C:\\Games\\X.exe", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_process_image_path(c.expected, c.actual), c.same) << c.expected << " / " << c.actual;
}

}  // namespace
}  // namespace kova::audio
