// Which own root a folder lies in, by Windows rules, and the names below it: the held
// walk starts there, so a path that only looks inside a root is never taken for one.
#include "storage/own_folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kova::storage {
namespace {

TEST(OwnPlace, AFolderLiesInTheDeepestRootThatHoldsItByWindowsRules) {
  const std::vector<std::string> roots{"C:\\Users\\Player\\AppData\\Roaming\\Brumel",
                                       "C:\\Users\\Player\\AppData\\Local\\Temp",
                                       "C:\\Users\\Player\\AppData\\Local\\Temp\\Deeper"};
  struct Case {
    const char* folder;
    std::optional<std::size_t> root;  // index in `roots`
    std::vector<std::string> below;
  };
  const Case cases[] = {
      {"C:\\Users\\Player\\AppData\\Roaming\\Brumel", 0, {}},
      {"c:/users/player/appdata/roaming/BRUMEL/game-policies", 0, {"game-policies"}},
      {"C:\\Users\\Player\\AppData\\Roaming\\Brumel\\a\\\\b\\", 0, {"a", "b"}},
      {"C:\\Users\\Player\\AppData\\Local\\Temp\\Deeper\\x", 2, {"x"}},
      {"C:\\Users\\Player\\AppData\\Local\\Temp\\Brumel", 1, {"Brumel"}},
      // Only a whole name matches, and a step up leaves every root.
      {"C:\\Users\\Player\\AppData\\Roaming\\Brumel2\\x", std::nullopt, {}},
      {"C:\\Users\\Player\\AppData\\Roaming\\Brumel\\..\\..\\x", std::nullopt, {}},
      {"C:\\Users\\Player\\AppData\\Roaming", std::nullopt, {}},
      {"D:\\Users\\Player\\AppData\\Roaming\\Brumel", std::nullopt, {}},
      {"Users\\Player\\AppData\\Roaming\\Brumel", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto place = own_place(roots, c.folder);
    ASSERT_EQ(place.has_value(), c.root.has_value());
    if (!place) continue;
    EXPECT_EQ(place->root, roots[*c.root]);
    EXPECT_EQ(place->below, c.below);
  }
}

}  // namespace
}  // namespace kova::storage
