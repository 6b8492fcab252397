#include "games/fullscreen_compat/fullscreen_compat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "games/fullscreen_compat/compat_layer_registry.h"
#include "games/fullscreen_compat/fullscreen_snapshot.h"
#include "games/fullscreen_compat/layer_value.h"
#include "games/game_id.h"
#include "games/policy/game_policy_commands.h"
#include "games/policy/policy_store.h"
#include "games_fixture.h"
#include "platform/sim/registry/sim_registry.h"

namespace kova::games {
namespace {

const std::string kToken = kFullscreenToken;

TEST(LayerValueTest, TokenEditsKeepTheUsersOtherLayers) {
  struct Case {
    LayerValue value;
    bool disable;
    LayerValue result;
  };
  const Case cases[] = {
      {std::nullopt, true, "~ " + kToken},
      {std::nullopt, false, std::nullopt},
      {"~ HIGHDPIAWARE", true, "~ HIGHDPIAWARE " + kToken},
      {"~  " + kToken + "   HIGHDPIAWARE", false, "~ HIGHDPIAWARE"},
      {"~ disabledxmaximizedwindowedmode", true, "~ disabledxmaximizedwindowedmode"},
      {"~ disabledxmaximizedwindowedmode", false, std::nullopt},
      {kToken + "\t" + kToken, false, std::nullopt},
      {"", true, " " + kToken},
      {"  HIGHDPIAWARE\n", true, "HIGHDPIAWARE " + kToken},
      {"  HIGHDPIAWARE  ", false, "  HIGHDPIAWARE  "},
      {"X" + kToken, false, "X" + kToken},
      {"X" + kToken, true, "X" + kToken + " " + kToken},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fullscreen_layer_value(c.value, c.disable), c.result) << c.value.value_or("(none)") << " " << c.disable;
  }
}

class FullscreenCompatTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    GamesTest::SetUp();
    game_ = game("g1");
    ASSERT_TRUE(save_game_library(context(), {game_}));
  }
  platform::sim::SimRegistry& registry() { return host().registry(); }
  void set_layer(const std::string& text, std::uint32_t type = platform::reg::kSz) {
    registry().outside_set_value(platform::RegistryRoot::CurrentUser, kCompatLayersKey, game_.exe_path,
                                 type == platform::reg::kMultiSz ? platform::reg_multi_sz({text})
                                                                 : platform::reg_sz(text, type));
  }
  LayerValue layer() {
    auto value = read_compat_layer(platform().registry, game_.exe_path);
    EXPECT_TRUE(value) << value.error().message;
    return value ? *value : LayerValue("(unreadable)");
  }
  std::optional<FullscreenSnapshot> snapshot() {
    auto loaded = load_fullscreen_snapshot(context(), game_);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : std::nullopt;
  }
  std::string snapshot_file() { return data_file("fullscreen-snapshots/g1.json"); }
  // The stored policy with the flag set to `disable`.
  Result<RuntimePolicy> save(bool disable) {
    auto policy = load_game_policy(context(), "g1");
    if (!policy) return policy;
    policy->disable_fullscreen_optimizations = disable;
    return game_policy_save(context(), *policy);
  }
  std::string save_outcome(bool disable) {
    auto saved = save(disable);
    return saved ? "OK" : saved.error().message;
  }
  Result<RuntimePolicy> get() { return game_policy_get(context(), "g1"); }

  GameEntry game_;
};

TEST_F(FullscreenCompatTest, FlagOnWithoutValueCreatesItAndFlagOffPutsNothingBack) {
  ASSERT_EQ(save_outcome(true), "OK");
  EXPECT_EQ(layer(), "~ " + kToken);
  auto kept = snapshot();
  ASSERT_TRUE(kept);
  FullscreenSnapshot expected{"g1", game_.exe_path, std::nullopt, "~ " + kToken, false};
  // The machine has HKCU\Software\Microsoft, none of the keys below it.
  expected.created_keys = {"Software\\Microsoft\\Windows NT", "Software\\Microsoft\\Windows NT\\CurrentVersion",
                           "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags", kCompatLayersKey};
  EXPECT_EQ(*kept, expected);
  ASSERT_EQ(save_outcome(true), "OK");
  EXPECT_EQ(layer(), "~ " + kToken);

  ASSERT_EQ(save_outcome(false), "OK");
  EXPECT_EQ(layer(), std::nullopt);
  EXPECT_FALSE(testing::host_file_exists(snapshot_file()));
}

TEST_F(FullscreenCompatTest, TheUsersOwnValueIsKeptAndWrittenBackExactly) {
  set_layer("~ HIGHDPIAWARE", platform::reg::kExpandSz);
  ASSERT_EQ(save_outcome(true), "OK");
  EXPECT_EQ(layer(), "~ HIGHDPIAWARE " + kToken);
  ASSERT_EQ(save_outcome(false), "OK");
  EXPECT_EQ(layer(), "~ HIGHDPIAWARE");
  EXPECT_FALSE(testing::host_file_exists(snapshot_file()));
}

TEST_F(FullscreenCompatTest, ATokenSetByTheUserCountsAndRemovalRestoresIt) {
  set_layer("~ disabledxmaximizedwindowedmode");
  auto shown = get();
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_TRUE(shown->disable_fullscreen_optimizations);
  ASSERT_EQ(save_outcome(true), "OK");
  EXPECT_FALSE(testing::host_file_exists(snapshot_file()));

  ASSERT_EQ(save_outcome(false), "OK");
  EXPECT_EQ(layer(), std::nullopt);
  auto kept = snapshot();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->original, "~ disabledxmaximizedwindowedmode");
  EXPECT_EQ(kept->applied, std::nullopt);
  ASSERT_TRUE(restore_fullscreen_compat(context(), game_));
  EXPECT_EQ(layer(), "~ disabledxmaximizedwindowedmode");
  EXPECT_FALSE(testing::host_file_exists(snapshot_file()));
}

TEST_F(FullscreenCompatTest, TypedReadsAndOtherTypesAreTold) {
  set_layer(kToken, platform::reg::kMultiSz);
  EXPECT_EQ(layer(), kToken);
  registry().outside_set_value(platform::RegistryRoot::CurrentUser, kCompatLayersKey, game_.exe_path,
                               platform::reg_dword(1));
  auto read = read_compat_layer(platform().registry, game_.exe_path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message.rfind("读取游戏兼容性设置失败: ", 0), 0u) << read.error().message;
  faults().fail_next("RegOpenKeyExW", platform::win32::kAccessDenied);
  read = read_compat_layer(platform().registry, game_.exe_path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message.rfind("打开当前用户兼容性设置失败: ", 0), 0u) << read.error().message;
}

TEST_F(FullscreenCompatTest, AnOutsideEditBetweenSavesIsNeverOverwritten) {
  ASSERT_EQ(save_outcome(true), "OK");
  const auto before = testing::read_host_file(snapshot_file());
  const auto revision = load_game_policy(context(), "g1")->revision;
  set_layer("HIGHDPIAWARE");
  EXPECT_EQ(save_outcome(false), std::string(kFullscreenChangedOutside) + "；全屏优化更改已撤回");
  EXPECT_EQ(layer(), "HIGHDPIAWARE");
  EXPECT_EQ(testing::read_host_file(snapshot_file()), before);
  EXPECT_EQ(load_game_policy(context(), "g1")->revision, revision);
}

TEST_F(FullscreenCompatTest, APolicySaveFailingAfterTheRegistryWriteIsUndone) {
  set_layer("~ HIGHDPIAWARE");
  const auto generation = state_.cpu_plan_generation.load();
  auto policy = *load_game_policy(context(), "g1");
  policy.disable_fullscreen_optimizations = true;
  policy.io_priority = "low";
  auto saved = game_policy_save(context(), policy);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "I/O 优先级 包含不支持的值；全屏优化更改已撤回");
  EXPECT_EQ(layer(), "~ HIGHDPIAWARE");
  EXPECT_FALSE(testing::host_file_exists(snapshot_file()));
  EXPECT_EQ(state_.cpu_plan_generation.load(), generation);
  ASSERT_EQ(save_outcome(true), "OK");
  EXPECT_EQ(state_.cpu_plan_generation.load(), generation + 1);
}

TEST_F(FullscreenCompatTest, AFailedValueWriteIsRolledBack) {
  // The new snapshot is written first, so it must go again with the failed write.
  faults().fail_next("RegSetValueExW", platform::win32::kAccessDenied);
  auto outcome = save_outcome(true);
  EXPECT_EQ(outcome.rfind("写入全屏优化兼容性设置失败: ", 0), 0u) << outcome;
  EXPECT_NE(outcome.find("；全屏优化更改已撤回"), std::string::npos) << outcome;
  EXPECT_EQ(layer(), std::nullopt);
  EXPECT_FALSE(testing::host_file_exists(snapshot_file()));
}

// The keys the first change created go once the user's value is back and they are
// empty; a key holding another game's value stays, and so does one the user had.
TEST_F(FullscreenCompatTest, TheKeysTheFirstChangeCreatedGoWhenEmptyAgain) {
  using platform::RegistryRoot;
  const std::string parent = "Software\\Microsoft\\Windows NT";  // the outermost key a first change creates
  struct Case {
    const char* name;
    bool other_game_value;
    bool parent_was_there;
    bool layers_kept;
    bool parent_kept;
  };
  for (const Case c : {Case{"nothing there before", false, false, false, false},
                       Case{"another game's value", true, false, true, true},
                       Case{"the user's parent key", false, true, false, true}}) {
    SCOPED_TRACE(c.name);
    if (c.parent_was_there) registry().outside_set_value(RegistryRoot::CurrentUser, parent, "kept", platform::reg_sz("1"));
    ASSERT_EQ(save_outcome(true), "OK");
    if (c.other_game_value)
      registry().outside_set_value(RegistryRoot::CurrentUser, kCompatLayersKey, "D:\\Other\\other.exe",
                                   platform::reg_sz("~ HIGHDPIAWARE"));
    ASSERT_EQ(save_outcome(false), "OK");
    EXPECT_EQ(layer(), std::nullopt);
    EXPECT_EQ(registry().key_exists(RegistryRoot::CurrentUser, kCompatLayersKey), c.layers_kept);
    EXPECT_EQ(registry().key_exists(RegistryRoot::CurrentUser, parent), c.parent_kept);
    EXPECT_FALSE(testing::host_file_exists(snapshot_file()));
    if (c.other_game_value)
      registry().outside_delete_value(RegistryRoot::CurrentUser, kCompatLayersKey, "D:\\Other\\other.exe");
    if (c.parent_was_there) registry().outside_delete_value(RegistryRoot::CurrentUser, parent, "kept");
    remove_created_compat_keys(platform().registry, compat_layer_key_chain());
  }
}

// A record naming a key outside the layer value's path never has it deleted.
TEST_F(FullscreenCompatTest, ACreatedKeyOutsideTheLayerPathIsNeverDeleted) {
  using platform::RegistryRoot;
  const std::string elsewhere = "Software\\Elsewhere";
  auto created = platform().registry.create_key(RegistryRoot::CurrentUser, elsewhere, platform::reg::kRead);
  ASSERT_TRUE(created);
  (void)platform().registry.close_key(*created);
  remove_created_compat_keys(platform().registry, {elsewhere, "Software"});
  EXPECT_TRUE(registry().key_exists(RegistryRoot::CurrentUser, elsewhere));
}

class FullscreenRestartTest : public FullscreenCompatTest {
 protected:
  // What the disk and registry hold when the process died during a save that turns
  // the flag on from no value, before (policy_saved false) or after the policy save.
  void leave_interrupted_save(bool policy_saved) {
    ASSERT_TRUE(load_or_create_game_policy(context(), "g1"));
    auto policy = *load_game_policy(context(), "g1");
    const std::uint64_t revision = policy.revision;
    ASSERT_TRUE(write_fullscreen_snapshot(
        context(), game_, {"g1", game_.exe_path, std::nullopt, "~ " + kToken, true, revision, true, false}));
    set_layer("~ " + kToken);
    if (policy_saved) {
      policy.disable_fullscreen_optimizations = true;
      ASSERT_TRUE(save_game_policy(context(), policy));
    }
    reopen();
  }
};

TEST_F(FullscreenRestartTest, KilledBeforeThePolicySaveBlocksSavesUntilAGetUndoesIt) {
  leave_interrupted_save(false);
  EXPECT_EQ(save_outcome(false), kFullscreenChangePending);
  auto shown = get();
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_FALSE(shown->disable_fullscreen_optimizations);
  EXPECT_EQ(layer(), std::nullopt);
  EXPECT_FALSE(testing::host_file_exists(snapshot_file()));
  EXPECT_EQ(save_outcome(true), "OK");
}

TEST_F(FullscreenRestartTest, KilledAfterThePolicySaveTheGetOnlySettles) {
  leave_interrupted_save(true);
  auto shown = get();
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_TRUE(shown->disable_fullscreen_optimizations);
  EXPECT_EQ(layer(), "~ " + kToken);
  auto kept = snapshot();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->pending);
  EXPECT_EQ(kept->pending_revision, std::nullopt);
}

TEST_F(FullscreenRestartTest, ARecoveryRecordThatDoesNotAddUpIsRefused) {
  leave_interrupted_save(false);
  auto policy = *load_game_policy(context(), "g1");
  ASSERT_TRUE(save_game_policy(context(), policy));
  ASSERT_TRUE(save_game_policy(context(), policy));  // two revisions past the record
  auto shown = get();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message,
            std::string(kFullscreenChangePending) + ": 全屏优化恢复记录与策略修订不一致，保留快照并停止覆盖");
  EXPECT_EQ(layer(), "~ " + kToken);
}

// A process killed at any step of a save that turns the flag on: after a restart the
// get answers, the flag it shows and the layer value agree, and saves work again.
TEST_F(FullscreenRestartTest, KilledAtAnyStepOfASaveTheNextStartRecovers) {
  struct Crash {
    const char* operation;
    int skip;
  };
  for (const Crash c : {Crash{"MoveFileExW", 0}, Crash{"RegSetValueExW", 0}, Crash{"MoveFileExW", 1},
                        Crash{"MoveFileExW", 2}}) {
    SCOPED_TRACE(std::string(c.operation) + "@" + std::to_string(c.skip));
    ASSERT_TRUE(load_or_create_game_policy(context(), "g1"));
    EXPECT_EXIT(
        {
          host().faults().crash_at(c.operation, c.skip);
          (void)save(true);
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
    reopen();
    auto shown = get();
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ(layer(), shown->disable_fullscreen_optimizations ? LayerValue("~ " + kToken) : std::nullopt);
    EXPECT_EQ(save_outcome(true), "OK");
    EXPECT_EQ(layer(), "~ " + kToken);
    EXPECT_EQ(save_outcome(false), "OK");
    EXPECT_EQ(layer(), std::nullopt);
  }
}

TEST_F(FullscreenCompatTest, ASnapshotOfAnotherGameOrPathBlocksEveryOperation) {
  ASSERT_EQ(save_outcome(true), "OK");
  const std::string kBroken = "全屏优化快照身份或原值校验失败，已阻止写入";
  auto moved = game_;
  moved.exe_path = "C:\\Games\\elsewhere\\g1.exe";
  ASSERT_TRUE(save_game_library(context(), {moved}));
  EXPECT_EQ(save_outcome(false), kBroken);
  EXPECT_EQ(get().error().message, kBroken);
  EXPECT_EQ(restore_fullscreen_compat(context(), moved).error().message, kBroken);

  auto same_path = game_;
  same_path.exe_path = "C:/Games//g1/g1.exe";
  EXPECT_TRUE(restore_fullscreen_compat(context(), same_path));
}

TEST_F(FullscreenCompatTest, AnIdThatIsNotAFileNameTouchesNoFile) {
  auto evil = game("../../evil", "C:\\evil.exe");
  auto status = fullscreen_compat_status(context(), evil);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, kInvalidGameIdFileName);
  EXPECT_EQ(restore_fullscreen_compat(context(), evil).error().message, kInvalidGameIdFileName);
}

}  // namespace
}  // namespace kova::games
