// The before/after frame comparison of a tweak on the simulated machine, with the
// frame measurement played by the test: which tweaks and durations it takes, the
// state the tweak is measured in and left in, and every failure with what the user
// is told and what the tweak is left as.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ipc/runtime_sidecar.h"
#include "ipc/tweak_compare.h"
#include "json/json.h"
#include "measure/presentmon/presentmon_sample_state.h"
#include "support/command_fixture.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/transactions.h"

namespace kova::ipc {
namespace {

constexpr const char* kVisual = "visual_effects_perf";
const char* const kVisualFxPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VisualEffects";

// Runs comparisons on the simulated machine with a sampler that stands in for the game
// measurement. The tests queue outcomes, run compare, then check the noted states, the snapshots
// and the two running flags.
class TweakCompare : public testing::CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    // The command gets the same sampling object that the tests pass to compare directly, so both
    // ways share one in_progress flag.
    states_.manage(sampling_, "kova::measure::PresentMonSampleState");
    states_.manage(std::make_shared<RuntimeSidecarState>(), "kova::ipc::RuntimeSidecarState");
  }
  tweaks::TweakContext& context() { return services_->tweaks; }
  // Probes the tweak afresh, so it tells what the machine holds and not what the comparison
  // reports.
  bool visual_on() { return tweaks::probe_tweak_by_id(context(), kVisual).value().applied; }
  std::size_t snapshots_of_visual() {
    std::size_t n = 0;
    for (const auto& s : tweaks::list_tweak_snapshots(context()))
      if (s.tweak_id == kVisual) ++n;
    return n;
  }
  // A report per measurement, or the message queued for it; each call notes whether
  // the tweak was on while the game was measured.
  CompareFrameSampler sampler() {
    return [this](const std::string& game, std::uint8_t seconds) -> Result<json::Value> {
      measured_on_.push_back(visual_on());
      // The comparison has to hold the sampling claim while it measures, or another command could
      // start a measurement at the same time.
      EXPECT_TRUE(*sampling_->in_progress);
      // Outcomes are used up from the front, one for each measurement. A nullopt entry falls
      // through to the report below, as an empty queue does.
      if (!outcomes_.empty()) {
        auto next = outcomes_.front();
        outcomes_.erase(outcomes_.begin());
        if (next) return fail(*next);
      }
      measure::FrameSampleReport r;
      r.game_id = game;
      r.game_name = "One";
      r.requested_seconds = seconds;
      // The state was noted above, so the first report has 601 samples and the second 602. That
      // lets a test see that before and after were not swapped.
      r.sample_count = 600 + measured_on_.size();
      return measure::encode_frame_sample_report(r);
    };
  }
  Result<TweakComparison> compare(const std::string& id, std::uint8_t seconds = 5) {
    return compare_tweak_performance(context(), *sampling_, sampler(), {id, "g1", seconds});
  }

  std::shared_ptr<measure::PresentMonSampleState> sampling_ = std::make_shared<measure::PresentMonSampleState>();
  std::vector<bool> measured_on_;
  // nullopt: a report; a text: the measurement fails with it.
  std::vector<std::optional<std::string>> outcomes_;
};

TEST_F(TweakCompare, DurationAndTweakAreCheckedBeforeAnything) {
  struct Case {
    std::string id;
    std::uint8_t seconds;
    std::string message;
  };
  // 4 and 31 lie just outside the accepted range of 5 to 30 seconds.
  for (const Case& c : std::vector<Case>{{kVisual, 4, "采样时长必须在 5–30 秒之间"},
                                         {kVisual, 31, "采样时长必须在 5–30 秒之间"},
                                         {"mpo_off", 10, "mpo_off 不支持帧性能前后差异测试"},
                                         {"no_such_tweak", 10, "未知 tweak: no_such_tweak"}}) {
    auto r = compare(c.id, c.seconds);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().message, c.message);
  }
  // None of the refused requests may have measured or applied anything. This has to stand before
  // the loop below, whose two comparisons at the ends of the range do run and do measure.
  EXPECT_TRUE(measured_on_.empty());
  EXPECT_EQ(snapshots_of_visual(), 0u);
  for (std::uint8_t seconds : {5, 30}) EXPECT_TRUE(compare(kVisual, seconds)) << int(seconds);
}

TEST_F(TweakCompare, AnOffTweakIsMeasuredOffThenOnAndLeftOff) {
  auto r = compare(kVisual);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(measured_on_, (std::vector<bool>{false, true}));
  EXPECT_FALSE(r->original_applied);
  EXPECT_TRUE(r->restored);
  EXPECT_EQ(r->before.sample_count, 601u);
  EXPECT_EQ(r->after.sample_count, 602u);
  EXPECT_FALSE(visual_on());
  // The comparison had to apply the tweak for its second measurement; the snapshot of that apply
  // must be gone once the tweak is off again.
  EXPECT_EQ(snapshots_of_visual(), 0u);
  EXPECT_FALSE(*sampling_->in_progress);
  EXPECT_FALSE(context().state.comparison_running);

  const json::Value sent = json::encode(*r);
  std::vector<std::string> keys;
  for (const auto& m : *sent.as_object()) keys.push_back(m.key);
  // The keys are compared in order, so a field that is moved in the encoding fails here as well as
  // one that is renamed.
  EXPECT_EQ(keys, (std::vector<std::string>{"tweak_id", "game_id", "before", "after", "restored", "original_applied"}));
  EXPECT_EQ(sent.find("before")->as_object()->front().key, "game_id");
}

TEST_F(TweakCompare, AnOnTweakWithItsSnapshotIsMeasuredOffThenOnAndLeftOn) {
  ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), kVisual));
  auto r = compare(kVisual);
  ASSERT_TRUE(r) << r.error().message;
  // The baseline is measured with the tweak off even though it starts on, so it is turned off
  // first and on again for the second measurement.
  EXPECT_EQ(measured_on_, (std::vector<bool>{false, true}));
  EXPECT_TRUE(r->original_applied);
  EXPECT_TRUE(visual_on());
  // The snapshot of the test's own apply, which records the off state of the baseline.
  EXPECT_EQ(snapshots_of_visual(), 1u);
}

TEST_F(TweakCompare, AnOnTweakWithoutSnapshotIsRefusedBeforeAnyWrite) {
  // The value is written from outside, so the tweak reads as on without a snapshot. Turning it off
  // for a baseline would then leave no record of what to put back.
  host().registry().outside_set_value(platform::RegistryRoot::CurrentUser, kVisualFxPath, "VisualFXSetting",
                                      platform::reg_dword(3));
  auto r = compare(kVisual);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "visual_effects_perf 当前已开启但没有 Brumel 原始快照；为避免破坏用户设置，暂不能执行差异测试");
  EXPECT_TRUE(measured_on_.empty());
  EXPECT_TRUE(visual_on());
  EXPECT_EQ(snapshots_of_visual(), 0u);
}

TEST_F(TweakCompare, FailedMeasurementsAreToldAndTheTweakGoesBack) {
  struct Case {
    const char* name;
    bool start_on;
    std::vector<std::optional<std::string>> outcomes;
    std::string message;
    std::vector<bool> measured_on;
  };
  // A failed baseline is told with a prefix and a note about restoring, while a failure of the
  // second measurement is passed on as it is. The last column shows how far the comparison got:
  // {false} means it stopped at the baseline.
  const std::vector<Case> cases{
      {"game gone at the baseline, tweak off", false, {"未找到与游戏库完整路径一致的运行中游戏进程"},
       "基线采样失败：未找到与游戏库完整路径一致的运行中游戏进程；已尝试恢复操作前状态", {false}},
      {"game gone at the baseline, tweak on", true, {"游戏库中不存在该游戏"},
       "基线采样失败：游戏库中不存在该游戏；已尝试恢复操作前状态", {false}},
      {"second measurement fails", false, {std::nullopt, "采样期间游戏会话已变化，结果已丢弃"},
       "采样期间游戏会话已变化，结果已丢弃", {false, true}},
      {"second measurement fails, tweak on", true, {std::nullopt, "Runtime 侧车采集失败"}, "Runtime 侧车采集失败",
       {false, true}},
  };
  for (const Case& c : cases) {
    if (c.start_on) { ASSERT_TRUE(tweaks::apply_tweak_by_id(context(), kVisual)) << c.name; }
    // The cases share one machine, so the states noted by the case before have to be cleared.
    measured_on_.clear();
    outcomes_ = c.outcomes;
    auto r = compare(kVisual);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_EQ(measured_on_, c.measured_on) << c.name;
    EXPECT_EQ(visual_on(), c.start_on) << c.name;
    EXPECT_FALSE(*sampling_->in_progress) << c.name;
    EXPECT_FALSE(context().state.comparison_running) << c.name;
    // Turns the tweak off again, so that the next case decides by start_on alone whether it begins
    // on.
    ASSERT_TRUE(tweaks::disable_tweak(context(), kVisual, false)) << c.name;
  }
}

TEST_F(TweakCompare, AReportThatDoesNotReadFailsTheStep) {
  // Answers a success whose report lacks all fields but game_id. It has to fail like a failed
  // baseline; the parser's own words in the middle are left open.
  const CompareFrameSampler odd = [](const std::string&, std::uint8_t) -> Result<json::Value> {
    return json::Value::object({{"game_id", "g1"}});
  };
  auto r = compare_tweak_performance(context(), *sampling_, odd, {kVisual, "g1", 5});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("基线采样失败：帧性能差异结果解析失败: ")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with("；已尝试恢复操作前状态")) << r.error().message;
}

// A failed apply rolls itself back; the test tells the user the state came back.
TEST_F(TweakCompare, AFailedApplyIsRestoredAndSaysSo) {
  // The baseline writes nothing as the tweak is already off, so the fault meets the apply. That is
  // why one state is noted, and the message says the state was restored, not merely that restoring
  // was tried.
  faults().fail_next("RegSetValueExW", platform::win32::kAccessDenied);
  auto r = compare(kVisual);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("单项应用失败：")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with("；已恢复操作前状态")) << r.error().message;
  EXPECT_EQ(measured_on_, (std::vector<bool>{false}));
  EXPECT_FALSE(visual_on());
}

TEST_F(TweakCompare, OneComparisonAndOneFrameMeasurementAtATime) {
  context().state.comparison_running = true;
  auto second = compare(kVisual);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "已有单项差异测试正在进行，请等待其完成");
  // The refused call must leave the flag alone, as it belongs to the comparison that is running.
  // The test then clears it by hand, or the next call would be refused for the same reason.
  EXPECT_TRUE(context().state.comparison_running);
  context().state.comparison_running = false;

  // A frame measurement of another command holds the sampling flag.
  const measure::PresentMonSampleClaim other(*sampling_);
  // The claim is held until the end of the test, so the baseline cannot start and the sampler is
  // not called. in_progress has to stay true afterwards, because the failed comparison must not
  // release a claim it does not own.
  auto busy = compare(kVisual);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "基线采样失败：已有帧性能采样正在进行，请等待其结束；已尝试恢复操作前状态");
  EXPECT_TRUE(measured_on_.empty());
  EXPECT_TRUE(*sampling_->in_progress);
  EXPECT_FALSE(visual_on());
}

TEST_F(TweakCompare, TheCommandDecodesItsArguments) {
  // 300 does not fit the eight-bit duration, whose highest value is 255, so decoding fails and
  // names the argument. 4 fits and gets as far as the range check, which answers with its own
  // message.
  auto wide = invoke("tweak_compare_performance", R"({"id": "visual_effects_perf", "gameId": "g1", "durationSeconds": 300})");
  EXPECT_FALSE(wide.ok);
  EXPECT_NE(wide.json.find("durationSeconds"), std::string::npos) << wide.json;
  auto short_one = invoke("tweak_compare_performance", R"({"id": "visual_effects_perf", "gameId": "g1", "durationSeconds": 4})");
  EXPECT_EQ(short_one.json, "\"采样时长必须在 5–30 秒之间\"");
  auto other = invoke("tweak_compare_performance", R"({"id": "mpo_off", "gameId": "g1", "durationSeconds": 10})");
  EXPECT_EQ(other.json, "\"mpo_off 不支持帧性能前后差异测试\"");
}

}  // namespace
}  // namespace kova::ipc
