#include "games/game_id.h"

#include <gtest/gtest.h>

#include <string>

namespace kova::games {
namespace {

struct IdCase {
  std::string id;
  bool names_file;
};

TEST(GameIdTest, OnlyShortAsciiNameIdsNameAFile) {
  const IdCase cases[] = {
      {"cyber-racer", true},
      {"Game_2", true},
      {"6f1c2b0e-1d2a-4c3b-9e8f-0a1b2c3d4e5f", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"game.1", false},
      {"赛车游戏", false},
      {"a b", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:game", false},
      {"tab\there", false},
      {std::string("nul\0x", 5), false},
      {"latin\xc2\xa0space", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(game_id_names_file(c.id), c.names_file) << c.id;
  }
}

TEST(GameIdTest, AFilePathStaysInsideItsFolder) {
  auto path = game_file_path("C:\\data\\journal", "game-1", "-42-process-high.json", "refused");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, "C:\\data\\journal\\game-1-42-process-high.json");
  EXPECT_EQ(game_file_path("C:\\data\\journal\\", "g", ".json", "refused").value(), "C:\\data\\journal\\g.json");

  struct Refused {
    std::string id;
    std::string rest;
  };
  const Refused refused[] = {{"../x", ".json"}, {"", ".json"}, {"g", "/../../x.json"}, {"g", "\\..\\x.json"}};
  for (const auto& r : refused) {
    auto out = game_file_path("C:\\data\\journal", r.id, r.rest, "refused");
    ASSERT_FALSE(out) << r.id << r.rest;
    EXPECT_EQ(out.error().message, "refused");
  }
}

}  // namespace
}  // namespace kova::games
