// The library commands that change the machine for a game: a failed step leaves the
// machine and the library as they were, and a remove that stopped half way is
// finished by the next start or the next remove of the same game.
#include "games/library/game_library_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "failed_query_sweep.h"
#include "games/ifeo/ifeo_priority.h"
#include "games/policy/game_policy_commands.h"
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
    for (const auto& item : games.value_or(std::vector<GameListItem>{})) {
      if (item.id != id) continue;
      EXPECT_TRUE(item.enable_prelaunch) << item.prelaunch_error.value_or("");
      return item.enable_prelaunch.value_or(false);
    }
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
  faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied);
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

// The library, a game's policy, its launch-time snapshot and the policy folder, each
// met by the operations that read it: a failed query stops the operation with the
// failure and changes nothing (the library is not saved as empty, the user's policy is
// not replaced by the default, a priority still in force is not left behind).
TEST_F(GameLibraryCommandsTest, AFailedQueryIsNeverAMissingDocument) {
  const std::string data_folder = *platform::paths::parent(data_file("game-library.json"));
  const auto reset = [&] {
    testing::remove_tree(host().host_file(data_folder));
    testing::remove_tree(host().host_file(legacy_library()));
    host().registry().outside_delete_value(RegistryRoot::LocalMachine, kKey, "CpuPriorityClass");
  };
  const auto library_of_two = [&] {
    reset();
    ASSERT_TRUE(save_game_library(context(), {game("g1"), game("g2")}));
    RuntimePolicy user = default_runtime_policy(context(), "g1");
    user.process_priority = "realtime";
    user.io_priority = "normal";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(save_game_policy(context(), user));
    ASSERT_TRUE(load_or_create_game_policy(context(), "g2"));
  };
  // A remove that stopped after the library let "gone" go.
  const auto with_policy_left = [&] {
    library_of_two();
    testing::write_host_file(data_file("game-policies/gone.json"), "{}");
  };
  const auto prelaunch_on = [&] {
    library_of_two();
    ASSERT_TRUE(apply_ifeo_cpu_priority(context(), game("g1")));
  };
  const auto everything = [&] {
    return testing::describe_tree(host(), data_folder) + "legacy: " +
           (testing::host_file_exists(legacy_library()) ? testing::read_host_file(legacy_library()) : "none") +
           "\nprelaunch: " + std::to_string(priority().value_or(0));
  };
  // A new game's id is random: the library by names, the policies by count.
  const auto names_and_policies = [&] {
    std::string out;
    if (testing::host_file_exists(data_file("game-library.json"))) {
      auto parsed = parse_game_library(testing::read_host_file(data_file("game-library.json")));
      for (const auto& g : parsed.value_or(ParsedLibrary{}).games) out += g.name + "; ";
    }
    std::error_code ec;
    const auto policies = std::filesystem::directory_iterator(host().host_file(data_file("game-policies")), ec);
    return out + std::to_string(ec ? 0 : std::distance(policies, std::filesystem::directory_iterator())) +
           " policies";
  };
  const auto remove = [&](const std::string& name) {
    return [&, name] { std::filesystem::remove_all(host().host_file(data_file(name))); };
  };
  const auto void_of = [](auto answer) -> Result<void> {
    if (!answer) return std::unexpected(answer.error());
    return {};
  };
  testing::write_host_file("C:\\Games\\c\\c.exe", "MZ");

  const testing::FailedQueryCase cases[] = {
      {"adding a game", library_of_two, [&] { return void_of(game_add(context(), {"Game c", "C:\\Games\\c\\c.exe"})); },
       names_and_policies, remove("game-library.json")},
      {"reading a policy", library_of_two, [&] { return void_of(game_policy_get(context(), "g1")); }, everything,
       remove("game-policies/g1.json")},
      {"saving a policy", library_of_two,
       [&] {
         RuntimePolicy changed = default_runtime_policy(context(), "g1");
         changed.gpu_priority = "realtime";
         return void_of(save_game_policy(context(), changed));
       },
       everything, remove("game-policies/g1.json")},
      {"removing a game", prelaunch_on, [&] { return game_remove(context(), "g1"); }, everything,
       remove("game-snapshots/g1.json")},
      {"finishing a stopped remove", with_policy_left, [&] { return game_remove(context(), "gone"); }, everything,
       remove("game-policies/gone.json"), kGameNotFound},
      // Shown only: the game whose snapshot query failed lists its state as unknown
      // with the reason (the run's answer here), the other as it is.
      {"listing the library", prelaunch_on,
       [&]() -> Result<void> {
         const bool g1_on = testing::host_file_exists(data_file("game-snapshots/g1.json"));
         auto listed = game_list(context());
         if (!listed) {
           EXPECT_FALSE(listed.error().message.starts_with("读取 IFEO 快照失败"))
               << "one game's snapshot failed the whole list: " << listed.error().message;
           return std::unexpected(listed.error());
         }
         EXPECT_EQ(listed->size(), 2u);
         std::vector<std::string> unknown;
         for (const auto& item : *listed) {
           if (item.enable_prelaunch) EXPECT_EQ(*item.enable_prelaunch, g1_on && item.id == "g1") << item.id;
           else unknown.push_back(item.id + " " + item.prelaunch_error.value_or("no reason"));
         }
         EXPECT_LE(unknown.size(), 1u);
         if (!unknown.empty()) return fail(unknown.front());
         return {};
       },
       everything, remove("game-snapshots/g1.json")},
      {"switching the launch priority off", prelaunch_on, [&] { return game_update(context(), "g1", false); },
       everything, remove("game-snapshots/g1.json")},
      {"switching the launch priority on", library_of_two, [&] { return game_update(context(), "g1", true); },
       everything, remove("game-snapshots")},
      {"the start-up step", with_policy_left, [&] { return finish_interrupted_game_removes(context()); }, everything,
       remove("game-policies")},
      {"migrating the older library", [&] {
         reset();
         testing::write_host_file(legacy_library(), R"([{"id":"g1","name":"Game g1","exe_path":"C:\\Games\\g1\\g1.exe",)"
                                                    R"("process_name":"g1","enable_prelaunch":false}])");
       },
       [&] { return void_of(load_game_library(context())); }, everything,
       [&] { testing::remove_tree(host().host_file(legacy_library())); }},
  };
  for (const auto& c : cases) testing::expect_failed_queries_change_nothing(faults(), c);
}

}  // namespace
}  // namespace kova::games
