// The library commands that change the machine for a game: a failed step leaves the
// machine and the library as they were, and a remove that stopped half way is
// finished by the next start or the next remove of the same game.
#include "games/library/game_library_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "games/ifeo/ifeo_priority.h"
#include "games/policy/policy_store.h"
#include "games_fixture.h"
#include "platform/sim/registry/sim_registry.h"
#include "tweaks/registry_values.h"

namespace kova::games {
namespace {

using platform::RegistryRoot;

const std::string kKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
    "Options\\g1.exe\\PerfOptions";

class GameLibraryCommandsTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    ASSERT_TRUE(save_game_library(context(), {game("g1"), game("g2")}));
  }
  std::optional<std::uint32_t> priority() {
    return tweaks::read_registry_dword(host().registry(), RegistryRoot::LocalMachine, kKey,
                                       "CpuPriorityClass");
  }
  bool listed_on(const std::string& id) {
    auto games = game_list(context());
    EXPECT_TRUE(games);
    for (const auto& item : games.value_or(std::vector<GameListItem>{}))
      if (item.id == id) return item.enable_prelaunch;
    ADD_FAILURE() << "no game " << id;
    return false;
  }
  bool stored_on(const std::string& id) {
    const auto games = load_game_library(context());
    EXPECT_TRUE(games);
    for (const auto& g : games.value_or(std::vector<GameEntry>{}))
      if (g.id == id) return g.enable_prelaunch;
    return false;
  }
  bool policy_exists(const std::string& id) {
    return testing::host_file_exists(data_file("game-policies/" + id + ".json"));
  }
};

// The library write fails once the launch-time value is in place (the disk is full):
// the value goes back, in both directions, and the answer names the failure.
TEST_F(GameLibraryCommandsTest, AnUpdateWhoseLibraryCannotBeSavedChangesNothing) {
  struct Case {
    const char* name;
    bool from;
    std::optional<std::uint32_t> priority_after;
  };
  const Case cases[] = {{"switching on", false, std::nullopt}, {"switching off", true, 6u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(game_update(context(), "g1", c.from));
    // Switching on writes the snapshot first, so its library save is the second write.
    faults().fail_next("WriteFile", platform::win32::kDiskFull, c.from ? 0 : 1);
    auto updated = game_update(context(), "g1", !c.from);
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().message.starts_with("磁盘空间不足")) << updated.error().message;
    EXPECT_EQ(priority(), c.priority_after);
    EXPECT_EQ(ifeo_snapshot_exists(context(), "g1"), c.from);
    EXPECT_EQ(listed_on("g1"), c.from);
    EXPECT_EQ(stored_on("g1"), c.from);
    faults().clear();
    ASSERT_TRUE(game_update(context(), "g1", false));
  }
}

TEST_F(GameLibraryCommandsTest, APolicyLeftByAStoppedRemoveGoesAtTheNextStartOrRemove) {
  ASSERT_TRUE(load_or_create_game_policy(context(), "g1"));
  ASSERT_TRUE(load_or_create_game_policy(context(), "g2"));
  // The remove stops after the library lost the entry, before the policy went.
  faults().fail_next("DeleteFileW", platform::win32::kAccessDenied);
  ASSERT_FALSE(game_remove(context(), "g1"));
  ASSERT_TRUE(policy_exists("g1"));

  ASSERT_TRUE(game_remove(context(), "g1")) << "the next remove finishes it";
  EXPECT_FALSE(policy_exists("g1"));
  EXPECT_EQ(game_remove(context(), "g1").error().message, std::string(kGameNotFound));

  testing::write_host_file(data_file("game-policies/gone.json"), "{}");
  ASSERT_TRUE(finish_interrupted_game_removes(context()));
  EXPECT_FALSE(policy_exists("gone"));
  EXPECT_TRUE(policy_exists("g2")) << "a listed game keeps its policy";
}

}  // namespace
}  // namespace kova::games
