// The device self-test on the simulated machine, in machine time: a clean pass on the
// test tone that leaves no marker and no route, the verdicts of a muted source, of a
// first packet flagged discontinuous and of a route that fails early, the refusals
// before anything opens, a start that fails, and the test's length.
#include <gtest/gtest.h>

#include "ipc/audio_route_cmds.h"
#include "ipc/audio_route_diagnostics.h"
#include "ipc/audio_route_runtime.h"
#include "unit/ipc/audio_route_fixture.h"

namespace kova::ipc {
namespace {

using json::Value;
using testing::kCable;
using testing::kHeadphones;

RouteSelfTestRequest self_test(std::string source, std::string output, std::uint8_t seconds = 2) {
  return RouteSelfTestRequest{std::move(source), std::move(output), seconds};
}

class AudioSelfTestTest : public testing::AudioRouteTest {
 protected:
  Result<RouteSelfTestResult> run(const RouteSelfTestRequest& r) { return route_self_test_body(r, *state_); }
};

TEST_F(AudioSelfTestTest, TheToneThroughCableAndHeadphonesPassesAndLeavesNothingBehind) {
  auto r = run(self_test(kCable, kHeadphones));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->passed) << r->failure.value_or("");
  EXPECT_FALSE(r->failure);
  EXPECT_EQ(r->evidence_scope, "native_wasapi_device_self_test_passed");
  ASSERT_TRUE(r->snapshot);
  EXPECT_EQ(r->snapshot->state, "stopped");
  EXPECT_GT(r->snapshot->frames_processed, 0u);
  EXPECT_NEAR(r->snapshot->captured_peak, 0.05f, 0.001f);
  EXPECT_GE(r->duration_ms, 2000u);
  EXPECT_FALSE(marker_exists());
  EXPECT_FALSE(route_held());
  // What stays is the validation of the pair.
  EXPECT_EQ(stored_status().state, audio::RouteState::validated);
  EXPECT_GT(host_->audio().played(kHeadphones).frames, 0u);
}

TEST_F(AudioSelfTestTest, VerdictsOfAMutedSourceAndOfARouteThatFailsEarly) {
  audio(Value::object({{"action", "mute"}, {"endpoint", kCable}, {"on", true}}));
  auto muted = run(self_test(kCable, kHeadphones));
  ASSERT_TRUE(muted) << muted.error().message;
  EXPECT_FALSE(muted->passed);
  EXPECT_EQ(muted->evidence_scope, "native_wasapi_device_self_test_not_passed");
  EXPECT_EQ(*muted->failure,
            "自检捕获到的音频为空或接近静音（峰值 0.00000）；请确认来源端点没有被静音，并重新检测设备");
  audio(Value::object({{"action", "mute"}, {"endpoint", kCable}, {"on", false}}));

  // The output goes away after half a second of blocks.
  fault("IAudioRenderClient::GetBuffer=0x88890004@50");
  auto early = run(self_test(kCable, kHeadphones, 10));
  ASSERT_TRUE(early) << early.error().message;
  EXPECT_FALSE(early->passed);
  EXPECT_LT(early->duration_ms, 2000u);
  ASSERT_TRUE(early->snapshot && early->snapshot->error_code);
  EXPECT_EQ(*early->failure, *early->snapshot->error_code + "：" + *early->snapshot->error_message);
  EXPECT_EQ(early->evidence_scope, "native_wasapi_device_self_test_not_passed");
}

TEST_F(AudioSelfTestTest, AFirstPacketFlaggedDiscontinuousDoesNotPass) {
  open_machine("audio-flagged-start");
  build_state();
  const std::string speakers = "{0.0.0.00000000}.{8d2e4c10-1a3b-4c5d-8e9f-a0b1c2d30001}";
  const std::string cable = "{0.0.0.00000000}.{8d2e4c10-1a3b-4c5d-8e9f-a0b1c2d30002}";
  auto r = run(self_test(cable, speakers));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->passed);
  EXPECT_GT(r->snapshot->discontinuities, 0u);
  EXPECT_EQ(*r->failure, "设备自检检测到断续、队列溢出、输出欠载或 DSP 超预算；不会标记为实时兼容");
  EXPECT_EQ(r->evidence_scope, "native_wasapi_device_self_test_not_passed");
}

TEST_F(AudioSelfTestTest, RefusedWhileTheUsersRouteRunsOrItsRecoveryIsPending) {
  play_game();
  ASSERT_TRUE(route_start_body(*state_, start_request()));
  const auto played = host_->audio().played(kHeadphones).frames;
  auto busy = run(self_test(kCable, kHeadphones));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "实时音频链路已在运行，请先停止后再执行设备自检");
  EXPECT_EQ(stored_status().state, audio::RouteState::running);
  EXPECT_GE(host_->audio().played(kHeadphones).frames, played);
  ASSERT_TRUE(route_stop_body(*state_));
  auto pending = run(self_test(kCable, kHeadphones));
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().message, "检测到上次实时路由尚未确认恢复；请先检查并恢复游戏输出路径，再执行设备自检");
}

TEST_F(AudioSelfTestTest, AStartThatFailsComesBackAsAResultWithoutSnapshot) {
  fault("IAudioClient::Initialize=0x88890004");
  auto r = run(self_test(kCable, kHeadphones));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->passed);
  EXPECT_FALSE(r->snapshot);
  EXPECT_EQ(r->evidence_scope, "native_wasapi_device_self_test_start_failed");
  EXPECT_TRUE(r->failure && !r->failure->empty());
  EXPECT_FALSE(route_held());
}

TEST_F(AudioSelfTestTest, TheTestRunsItsHeldLengthOfMachineTime) {
  for (auto [seconds, expected_ms] : std::vector<std::pair<std::uint8_t, std::uint64_t>>{{0, 2000}, {5, 5000}, {200, 15000}}) {
    auto r = run(self_test(kCable, kHeadphones, seconds));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_GE(r->duration_ms, expected_ms) << int(seconds);
    EXPECT_LT(r->duration_ms, expected_ms + 500) << int(seconds);
  }
}

}  // namespace
}  // namespace kova::ipc
