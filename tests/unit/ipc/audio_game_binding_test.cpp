// The automatic game binding on a running route of the simulated machine: a tie at
// the top, a single winner, a game reported twice, an unchanged situation that pushes
// nothing, the bound game leaving, a bound preset that became offline-only, and a
// status without its profile or whose profile's endpoints changed.
#include <gtest/gtest.h>

#include "documents/preset.h"
#include "ipc/audio_game_binding.h"
#include "ipc/audio_route_cmds.h"
#include "ipc/audio_route_runtime.h"
#include "unit/audio/documents/preset_fixture.h"
#include "unit/ipc/audio_route_fixture.h"

namespace kova::ipc {
namespace {

namespace fx = audio::fixtures;

// Each test starts from a running route whose manual preset is A at -3 dB, binds games to presets
// in the store, and then hands auto_apply_game_binding a list of running games. The result is read
// from two places that must agree: the stored status, which the page sees, and the stored context,
// which also keeps the manual parameters to return to. Preset B at -6 dB is the usual bound
// preset, so a switch shows in both. Bindings count under the route's own profile, so the route
// has to start before any game can be bound.
constexpr const char* kPresetA = "6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f";
constexpr const char* kPresetB = "7f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f";

class AudioGameBindingTest : public testing::AudioRouteTest {
 protected:
  void SetUp() override {
    AudioRouteTest::SetUp();
    play_game();
    save_preset(kPresetA, -3.0);
    save_preset(kPresetB, -6.0);
    // Both presets are saved by now, since the start names A by id. The profile id exists only
    // once the route has started, and bind() needs it.
    RouteStartRequest request = start_request();
    request.preset_id = kPresetA;
    auto started = route_start_body(*state_, request);
    ASSERT_TRUE(started) << started.error().message;
    profile_ = *audio::parse_uuid(*started->route_profile_id);
  }
  // The slot's lock is released on return, so the reference holds only as long as the store in the
  // slot is not replaced.
  audio::Store& store() {
    auto slot = lock_audio_slot(state_->store);
    return ***slot;
  }
  void save_preset(const char* id, double preamp) {
    auto preset = audio::preset_from_json(fx::with(fx::with(fx::basic_preset_value(), "id", id), "basic_dsp.preamp_db", preamp));
    ASSERT_TRUE(preset);
    ASSERT_TRUE(store().save_preset(*preset, std::nullopt));
  }
  // Each game bound to `preset` at `priority` under the route's profile.
  void bind(const std::vector<std::tuple<std::string, const char*, std::uint8_t>>& games) {
    // The current bindings are loaded first because the save must name their revision. `known`
    // lists only the games of this call, and a save refuses games outside that list.
    auto current = store().load_bindings();
    ASSERT_TRUE(current);
    audio::Bindings b = *current;
    std::vector<std::string> known;
    for (const auto& [game, preset, priority] : games) {
      b.bindings[game] = {.preset_id = *audio::parse_uuid(preset), .enabled = true, .auto_apply = true,
                          .route_profile_id = profile_, .conflict_priority = priority};
      known.push_back(game);
    }
    auto saved = store().save_bindings(b, current->revision, known);
    ASSERT_TRUE(saved) << saved.error().message;
  }
  Result<void> apply(const std::vector<RunningGame>& running) { return auto_apply_game_binding(*state_, running); }

  audio::Uuid profile_;
};

TEST_F(AudioGameBindingTest, ATieAtTheTopKeepsTheManualPresetAndNamesTheTiedGames) {
  // g-a and g-b tie at 5, and g-c at 3 is out of the running. The notice names Alpha before Beta
  // although Beta is reported first, so its order does not depend on the report.
  bind({{"g-b", kPresetB, 5}, {"g-a", kPresetB, 5}, {"g-c", kPresetA, 3}});
  ASSERT_TRUE(apply({{"g-b", "Beta"}, {"g-c", "Gamma"}, {"g-a", "Alpha"}}));
  const audio::AudioRouteStatus s = stored_status();
  EXPECT_EQ(s.auto_apply_notice,
            "多个运行游戏的最高绑定优先级均为 5（Alpha、Beta）；已回到手动预设，请调整优先级后再自动应用。");
  EXPECT_FALSE(s.auto_applied);
  EXPECT_EQ(s.preset_id, kPresetA);
  EXPECT_EQ(stored_context().applied_preset_id, kPresetA);
}

TEST_F(AudioGameBindingTest, TheHigherPriorityWinsPushesOnceAndTheManualPresetReturnsWhenItLeaves) {
  bind({{"g-a", kPresetB, 7}, {"g-b", kPresetA, 5}});
  // g-a wins with 7 over 5. It is listed twice and must count as one game, not as a tie with
  // itself.
  const std::vector<RunningGame> both = {{"g-b", "Beta"}, {"g-a", "Alpha"}, {"g-a", "Alpha"}};
  ASSERT_TRUE(apply(both));
  audio::AudioRouteStatus s = stored_status();
  EXPECT_TRUE(s.auto_applied);
  EXPECT_EQ(s.active_game_id, "g-a");
  EXPECT_EQ(s.preset_id, kPresetB);
  EXPECT_EQ(s.auto_apply_notice, "多个游戏共用此路由；按优先级由“Alpha”作为当前处理对象，其余游戏暂不单独处理。");
  EXPECT_EQ(stored_context().applied_game_id, "g-a");
  EXPECT_EQ(stored_context().basic_dsp.preamp_db, -3.0);  // the manual parameters stay for the return

  // With the handle out of reach a push would fail: the same situation pushes nothing.
  std::optional<audio::RouteHandle> held;
  {
    // The handle is moved out and the slot emptied, and the lock ends with the scope so that it is
    // free for the next apply.
    auto runtime = lock_audio_slot(state_->route_runtime);
    held.emplace(std::move(***runtime));
    (*runtime)->reset();
  }
  EXPECT_TRUE(apply(both));
  // With no game running the manual preset would have to return, which needs a push. That fails
  // without a handle, and the status still names g-a.
  auto gone = apply({});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "实时音频线程已退出，跳过自动应用");
  EXPECT_EQ(stored_status().active_game_id, "g-a");
  {
    // The handle goes back before the next apply, which has to push the manual preset.
    auto runtime = lock_audio_slot(state_->route_runtime);
    (*runtime)->emplace(std::move(*held));
    held.reset();
  }

  // A running game without a binding counts as none: the route returns to A, and the game and the
  // notice are cleared.
  ASSERT_TRUE(apply({{"g-z", "Unbound"}}));
  s = stored_status();
  EXPECT_FALSE(s.auto_applied);
  EXPECT_FALSE(s.active_game_id);
  EXPECT_FALSE(s.auto_apply_notice);
  EXPECT_EQ(s.preset_id, kPresetA);
  EXPECT_EQ(stored_context().applied_preset_id, kPresetA);
  EXPECT_FALSE(stored_context().applied_game_id);
}

TEST_F(AudioGameBindingTest, ABoundPresetResavedAsOfflineOnlyIsRefusedAndTheRouteKeepsWhatItCarries) {
  bind({{"g-a", kPresetB, 7}});
  ASSERT_TRUE(apply({{"g-a", "Alpha"}}));
  ASSERT_EQ(stored_status().preset_id, kPresetB);

  // The user turns the bound preset into an offline one: it has no basic DSP any more.
  auto stored = store().load_preset(*audio::parse_uuid(kPresetB));
  ASSERT_TRUE(stored);
  auto offline = audio::preset_from_json(fx::with(fx::semantic_preset_value(), "id", kPresetB));
  ASSERT_TRUE(offline);
  // Saved under the same id with the revision just loaded, so it replaces B and the binding now
  // leads to the offline preset.
  auto resaved = store().save_preset(*offline, stored->revision);
  ASSERT_TRUE(resaved) << resaved.error().message;
  ASSERT_FALSE(resaved->basic_dsp);

  // The same game and preset id are already applied, yet the call is not passed over as unchanged:
  // the preset is looked at again and refused.
  auto refused = apply({{"g-a", "Alpha"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "自动绑定不能使用仅离线语义预设");
  const audio::AudioRouteStatus s = stored_status();
  EXPECT_EQ(s.state, audio::RouteState::running);
  EXPECT_TRUE(s.auto_applied);
  EXPECT_EQ(s.active_game_id, "g-a");
  EXPECT_EQ(s.preset_id, kPresetB);
  EXPECT_EQ(stored_context().applied_preset_id, kPresetB);
  EXPECT_EQ(stored_context().applied_game_id, "g-a");
}

TEST_F(AudioGameBindingTest, ARunningRouteThatNamesNoProfileIsNotAutoApplied) {
  bind({{"g-a", kPresetB, 7}});
  {
    // The profile id is removed from the status alone; the binding and the route stay as they
    // were. The scope releases the slot before apply runs.
    auto route = lock_audio_slot(state_->route);
    ASSERT_TRUE(route);
    (*route)->route_profile_id.reset();
  }
  auto refused = apply({{"g-a", "Alpha"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "实时链路缺少路由配置 ID，暂不自动应用");
  const audio::AudioRouteStatus s = stored_status();
  EXPECT_FALSE(s.auto_applied);
  EXPECT_FALSE(s.active_game_id);
  EXPECT_EQ(s.preset_id, kPresetA);
  EXPECT_EQ(stored_context().applied_preset_id, kPresetA);
  EXPECT_FALSE(stored_context().applied_game_id);
}

TEST_F(AudioGameBindingTest, AProfileWhoseEndpointsChangedIsSkippedAndAStoppedRouteIsLeftAlone) {
  bind({{"g-a", kPresetB, 7}});
  auto profile = store().find_route_profile(profile_);
  ASSERT_TRUE(profile);
  audio::RouteProfile changed = *profile;
  // Only the stored profile moves to the speakers, while the running route keeps its old output,
  // so the two no longer match.
  changed.output_endpoint_id = testing::kSpeakers;
  ASSERT_TRUE(store().save_route_profile(changed, profile->revision));
  auto skipped = apply({{"g-a", "Alpha"}});
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message, "实时路由端点与配置不一致，已跳过游戏自动应用");
  EXPECT_FALSE(stored_status().auto_applied);

  // The profile still does not match after the stop, but apply now succeeds and changes nothing: a
  // route that is not running is passed over before its endpoints are compared.
  ASSERT_TRUE(route_stop_body(*state_));
  const audio::AudioRouteStatus stopped = stored_status();
  EXPECT_TRUE(apply({{"g-a", "Alpha"}}));
  EXPECT_EQ(stored_status(), stopped);
}

}  // namespace
}  // namespace kova::ipc
