#include "games/game_id.h"

#include <gtest/gtest.h>

#include <string>

namespace kova::games {
namespace {

struct IdCase {
  std::string id;
  bool names_file;
};

TEST(GameIdTest, OnlyPlainFileNamesNameAFile) {
  const IdCase cases[] = {
      {"cyber-racer", true},
      {"game.1", true},
      {"...", true},
      {".hidden", true},
      {"赛车游戏", true},
      {"a b", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../../evil", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:game", false},
      {"tab\there", false},
      {"line\nbreak", false},
      {std::string("nul\0x", 5), false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},
      {"latin\xc2\xa0space", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(game_id_names_file(c.id), c.names_file) << c.id;
  }
}

}  // namespace
}  // namespace kova::games
