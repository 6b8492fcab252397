// The route start, stop, status, preview update and recovery acknowledgement on the
// simulated machine: the start's refusals in their order, what a start leaves, the
// profile it reuses or refuses, a start that fails, a route thread that dies, and the
// acknowledgement with its marker checks.
#include <gtest/gtest.h>

#include "documents/preset.h"
#include "ipc/audio_route_cmds.h"
#include "ipc/audio_route_runtime.h"
#include "unit/audio/documents/preset_fixture.h"
#include "unit/ipc/audio_route_fixture.h"

namespace kova::ipc {
namespace {

using json::Value;
using testing::kCable;
using testing::kHeadphones;

constexpr const char* kOtherProfile = "0b8c5f3a-1d2e-4f60-8a7b-9c0d1e2f3a4b";

std::string error_of(const Result<audio::AudioRouteStatus>& r) { return r ? std::string("<ok>") : r.error().message; }

class AudioRouteCmdsTest : public testing::AudioRouteTest {
 protected:
  void SetUp() override {
    AudioRouteTest::SetUp();
    play_game();
  }
  audio::Store& store() {
    auto slot = lock_audio_slot(state_->store);
    EXPECT_TRUE(slot && (*slot)->has_value());
    return ***slot;
  }
  Result<audio::AudioRouteStatus> start(const RouteStartRequest& r) { return route_start_body(*state_, r); }
};

TEST_F(AudioRouteCmdsTest, StartRunsStopLeavesARecoveryAndTheAcknowledgedPairReusesItsProfile) {
  EXPECT_TRUE(error_of(start(start_request(false))).starts_with("route_user_preparation_required: "));
  EXPECT_EQ(stored_status(), audio::initial_route_status());
  EXPECT_FALSE(marker_exists());

  auto running = start(start_request());
  ASSERT_TRUE(running) << running.error().message;
  EXPECT_EQ(running->state, audio::RouteState::running);
  EXPECT_EQ(running->source_endpoint_id, kCable);
  EXPECT_FALSE(running->recovery_required);
  ASSERT_TRUE(running->route_profile_id);
  EXPECT_TRUE(marker_exists());
  EXPECT_EQ(store().load_route_profiles()->profiles.size(), 1u);
  EXPECT_EQ(error_of(start(start_request())), kRouteAlreadyRunning);

  AudioPreviewUpdateRequest tune;
  tune.basic_dsp = RouteContext::default_route_dsp();
  tune.basic_dsp.preamp_db = -3;
  auto tuned = preview_update_body(*state_, tune);
  ASSERT_TRUE(tuned) << tuned.error().message;
  EXPECT_FALSE(tuned->preset_id);
  EXPECT_EQ(stored_context().basic_dsp.preamp_db, -3);

  auto stopped = route_stop_body(*state_);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->state, audio::RouteState::bypass);
  EXPECT_TRUE(stopped->recovery_required);
  EXPECT_EQ(stopped->route_contract, "recovery_required");
  EXPECT_EQ(stopped->warnings.back(), "用户已停止实时增强；原系统声音路径未被修改");
  EXPECT_FALSE(route_held());
  EXPECT_EQ(stored_context().basic_dsp, RouteContext::default_route_dsp());
  EXPECT_EQ(error_of(start(start_request())),
            "检测到上次实时路由尚未确认恢复；请先检查并恢复游戏输出路径，再点击恢复确认");

  EXPECT_EQ(error_of(acknowledge_route_recovery(false, *state_)), "需要明确确认已检查游戏声音输出路径");
  auto acknowledged = acknowledge_route_recovery(true, *state_);
  ASSERT_TRUE(acknowledged) << acknowledged.error().message;
  EXPECT_EQ(acknowledged->route_contract, "user_confirmed_manual_recovery");
  EXPECT_FALSE(acknowledged->recovery_required);
  EXPECT_FALSE(marker_exists());

  auto again = start(start_request());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->route_profile_id, running->route_profile_id);
  EXPECT_EQ(store().load_route_profiles()->profiles.size(), 1u);
  EXPECT_EQ(error_of(acknowledge_route_recovery(true, *state_)), "实时音频链路仍在运行，停止后再确认恢复状态");
}

TEST_F(AudioRouteCmdsTest, RefusalsBeforeTheRouteStarts) {
  auto offline = audio::preset_from_json(audio::fixtures::semantic_preset_value());
  ASSERT_TRUE(offline);
  ASSERT_TRUE(store().save_preset(*offline, std::nullopt));
  audio::RouteProfile speakers;
  speakers.id = *audio::parse_uuid(kOtherProfile);
  speakers.name = "扬声器";
  speakers.source_endpoint_id = kCable;
  speakers.output_endpoint_id = testing::kSpeakers;
  ASSERT_TRUE(store().save_route_profile(speakers, std::nullopt));

  struct Case {
    const char* what;
    RouteStartRequest request;
    std::string text;
  };
  RouteStartRequest blank = start_request(true, "  ");
  RouteStartRequest other_pair = start_request();
  other_pair.route_profile_id = kOtherProfile;
  RouteStartRequest offline_preset = start_request();
  offline_preset.preset_id = std::string(audio::fixtures::kPresetId);
  RouteStartRequest bad_preset = start_request();
  bad_preset.preset_id = "abc";
  const std::vector<Case> cases = {
      {"blank output", blank,
       "未找到用户选择的输出播放端点（请求 ID 为空）；当前重新枚举到的活动播放端点："},
      {"profile of another pair", other_pair, "指定的实时路由配置与当前输入/输出端点不一致，拒绝猜测或替换路由"},
      {"offline preset", offline_preset, "离线语义预设不能启动实时链路；请选择基础 EQ 或实时参考增强（脚步）预设"},
      {"malformed preset id", bad_preset, "实时预设 UUID 无效："},
  };
  for (const Case& c : cases) {
    const std::string text = error_of(start(c.request));
    EXPECT_TRUE(text.starts_with(c.text)) << c.what << ": " << text;
    EXPECT_FALSE(marker_exists()) << c.what;
    EXPECT_FALSE(route_held()) << c.what;
  }
  EXPECT_EQ(store().load_route_profiles()->profiles.size(), 1u);

  audio(Value::object({{"action", "add"},
                       {"endpoint", Value::object({{"id", "{0.0.0.00000000}.{3f6a1b20-8c4d-4e7a-9b1e-5d2c7a4100aa}"},
                                                   {"flow", "render"},
                                                   {"name", "CABLE Input (VB-Audio Virtual Cable 2)"}})}}));
  const std::string two = error_of(start(start_request()));
  EXPECT_TRUE(two.starts_with("未检测到唯一受支持的虚拟游戏输入端点：检测到多个同优先级虚拟播放端点（")) << two;
}

TEST_F(AudioRouteCmdsTest, AFailedStartKeepsTheMarkerPending) {
  fault("IAudioClient::Initialize=0x88890004");
  const std::string failed = error_of(start(start_request()));
  EXPECT_FALSE(failed.starts_with("<ok>"));
  const audio::AudioRouteStatus status = stored_status();
  EXPECT_EQ(status.state, audio::RouteState::failed);
  EXPECT_EQ(failed, *status.error_code + ": " + *status.error_message);
  EXPECT_TRUE(marker_exists());
  EXPECT_FALSE(route_held());
  EXPECT_EQ(error_of(start(start_request())),
            "检测到上次实时路由尚未确认恢复；请先检查并恢复游戏输出路径，再点击恢复确认");
}

TEST_F(AudioRouteCmdsTest, ARouteThreadThatDiesIsLetGoByTheNextStatus) {
  ASSERT_TRUE(start(start_request()));
  host_->faults().throw_at("IAudioCaptureClient::GetBuffer");
  sleep_ms(500);
  auto status = route_status_body(*state_);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->state, audio::RouteState::failed);
  EXPECT_EQ(status->error_code, "route_thread_unexpected_exit");
  EXPECT_TRUE(status->recovery_required);
  EXPECT_FALSE(route_held());
  EXPECT_EQ(stored_context().basic_dsp, RouteContext::default_route_dsp());
  EXPECT_EQ(error_of(preview_update_body(*state_, AudioPreviewUpdateRequest{})),
            "实时音频链路尚未启动，不能更新试听参数");
}

TEST_F(AudioRouteCmdsTest, AStopWithoutARouteStillMarksTheStatusStopped) {
  auto stopped = route_stop_body(*state_);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->state, audio::RouteState::bypass);
  EXPECT_FALSE(stopped->recovery_required);
  EXPECT_EQ(stopped->route_contract, "original_path_untouched");
  // No marker: the confirmation is still recorded.
  auto acknowledged = acknowledge_route_recovery(true, *state_);
  ASSERT_TRUE(acknowledged) << acknowledged.error().message;
  EXPECT_EQ(acknowledged->evidence_scope, "user_confirmed_recovery_acknowledgement");
}

TEST_F(AudioRouteCmdsTest, AMarkerChangedByAnotherProgramIsKeptAndAnUnreadableOneIsNeverCleared) {
  ASSERT_TRUE(start(start_request()));
  ASSERT_TRUE(route_stop_body(*state_));
  // Another program rewrites the marker after this process wrote it.
  const std::string edited = R"({"schema_version":1,"started_at_unix_ms":5})";
  ASSERT_TRUE(platform().files.write_whole(std::string(testing::kEngineFolder) + "\\route-recovery.json", edited));
  const std::string refused = error_of(acknowledge_route_recovery(true, *state_));
  EXPECT_TRUE(refused.starts_with("recovery_marker_external_change: ")) << refused;
  EXPECT_TRUE(marker_exists());

  ASSERT_TRUE(platform().files.write_whole(std::string(testing::kEngineFolder) + "\\route-recovery.json", "{"));
  build_state();
  auto status = route_status_body(*state_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->route_contract, "recovery_record_unreadable");
  EXPECT_TRUE(status->recovery_message->starts_with("恢复记录无法安全读取（"));
  EXPECT_TRUE(error_of(acknowledge_route_recovery(true, *state_)).starts_with("恢复记录无法验证（"));
  EXPECT_TRUE(marker_exists());
  EXPECT_TRUE(error_of(start(start_request())).starts_with("实时路由恢复记录无法读取（"));
}

}  // namespace
}  // namespace kova::ipc
