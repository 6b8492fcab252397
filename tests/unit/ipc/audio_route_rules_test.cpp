// The route commands' pure rules: the not-found text of an endpoint choice, the device
// period, the self-test's length and verdict texts, its result's JSON form, and which
// running games are binding candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ipc/audio_game_binding.h"
#include "ipc/audio_route_cmds.h"
#include "ipc/audio_route_diagnostics.h"
#include "json/json.h"

namespace kova::ipc {
namespace {

audio::PlaybackEndpointInfo endpoint(std::string id, std::string name, std::string direction = "render",
                                     std::string state = "Active") {
  audio::PlaybackEndpointInfo e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.direction = std::move(direction);
  e.state = std::move(state);
  return e;
}

TEST(AudioRouteRulesTest, AMissingEndpointListsTheActivePlaybackEndpointsAndTheProbesProblems) {
  audio::AudioCapabilityReport probe;
  probe.endpoints = {endpoint("a", "Speakers"), endpoint("b", "Off", "render", "Disabled"),
                     endpoint("c", "Mic", "capture"), endpoint("d", "Cable")};
  auto found = match_user_endpoint(probe, "d", "输出播放端点");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->name, "Cable");
  // Only an exact id matches.
  EXPECT_FALSE(match_user_endpoint(probe, " d", "输出播放端点"));

  struct Case {
    std::string requested;
    std::vector<std::string> errors;
    bool no_endpoints;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"  ", {}, false,
       "未找到用户选择的输出播放端点（请求 ID 为空）；当前重新枚举到的活动播放端点：Speakers [a]；Cable "
       "[d]。设备列表可能已变化，请重新检测后重新选择"},
      {" x ", {" ", "枚举失败 1", "GetCount 失败"}, false,
       "未找到用户选择的输出播放端点（请求 ID： x ）；当前重新枚举到的活动播放端点：Speakers [a]；Cable "
       "[d]。音频设备重新枚举失败：枚举失败 1；GetCount 失败。请重新检测后重新选择"},
      {"x", {}, true,
       "未找到用户选择的输出播放端点（请求 ID：x）；当前重新枚举到的活动播放端点：无活动播放端点。设备列表可能已变化，"
       "请重新检测后重新选择"},
  };
  for (const Case& c : cases) {
    audio::AudioCapabilityReport p = probe;
    p.errors = c.errors;
    if (c.no_endpoints) p.endpoints.clear();
    auto missing = match_user_endpoint(p, c.requested, "输出播放端点");
    ASSERT_FALSE(missing) << c.requested;
    EXPECT_EQ(missing.error().message, c.text);
  }
}

TEST(AudioRouteRulesTest, TheDevicePeriodIsTheLargerPositiveOneElseTenMilliseconds) {
  struct Case {
    std::optional<std::int64_t> source, output;
    std::int64_t period;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, 100000},
                                         {0, -5, 100000},
                                         {30000, std::nullopt, 30000},
                                         {30000, 45000, 45000},
                                         {0, 20000, 20000}}) {
    audio::PlaybackEndpointInfo s, o;
    s.default_period_hns = c.source;
    o.default_period_hns = c.output;
    EXPECT_EQ(route_device_period_hns(s, o), c.period);
  }
}

TEST(AudioRouteRulesTest, TheSelfTestLengthIsHeldToTwoToFifteenSeconds) {
  for (auto [requested, seconds] : std::vector<std::pair<std::uint8_t, std::uint32_t>>{
           {0, 2}, {1, 2}, {2, 2}, {5, 5}, {15, 15}, {16, 15}, {200, 15}, {255, 15}})
    EXPECT_EQ(self_test_seconds(requested), seconds) << int(requested);
}

TEST(AudioRouteRulesTest, TheVerdictTextsFirstMatchWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::uint64_t frames;
    float peak;
    std::optional<std::string> code, message;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0.5f, "x", "y", "自检期间没有收到有效捕获帧；请确认声音来源播放端点仍处于活动状态并已选择正确的播放设备"},
      {480, 0.0001f, "x", "y", "自检捕获到的音频为空或接近静音（峰值 0.00010）；请确认来源端点没有被静音，并重新检测设备"},
      {480, 0.0f, {}, {}, "自检捕获到的音频为空或接近静音（峰值 0.00000）；请确认来源端点没有被静音，并重新检测设备"},
      {480, nan, {}, {}, "设备自检检测到断续、队列溢出、输出欠载或 DSP 超预算；不会标记为实时兼容"},
      {480, 0.05f, {}, {}, "设备自检检测到断续、队列溢出、输出欠载或 DSP 超预算；不会标记为实时兼容"},
      {480, 0.05f, "endpoint_removed", "输出设备已移除", "endpoint_removed：输出设备已移除"},
      {480, 0.05f, "route_failed", {}, "route_failed：实时设备自检失败"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(judge_self_test_capture(c.frames, c.peak, c.code, c.message), c.text) << c.frames << " " << c.peak;
}

TEST(AudioRouteRulesTest, AResultWithoutSnapshotIsWrittenWithNulls) {
  RouteSelfTestResult r;
  r.duration_ms = 12;
  r.failure = "route_start_timeout: 实时音频链路启动超时：timed out waiting on channel";
  r.evidence_scope = "native_wasapi_device_self_test_start_failed";
  EXPECT_EQ(json::write_compact(route_self_test_result_json(r)),
            R"({"passed":false,"duration_ms":12,"snapshot":null,"failure":"route_start_timeout: )"
            R"(实时音频链路启动超时：timed out waiting on channel","evidence_scope":"native_wasapi_device_self_test_start_failed"})");
}

TEST(AudioRouteRulesTest, OnlyEnabledAutomaticBindingsOfTheRoutesProfileAreCandidates) {
  const audio::Uuid profile = *audio::parse_uuid("0b8c5f3a-1d2e-4f60-8a7b-9c0d1e2f3a4b");
  const audio::Uuid other = *audio::parse_uuid("1b8c5f3a-1d2e-4f60-8a7b-9c0d1e2f3a4b");
  const audio::Uuid preset = *audio::parse_uuid("6f1c2f0e-8a4b-4c3d-9e2f-0a1b2c3d4e5f");
  audio::Bindings b;
  b.bindings["on"] = {.preset_id = preset, .enabled = true, .auto_apply = true, .route_profile_id = profile,
                      .conflict_priority = 7};
  b.bindings["manual"] = {.preset_id = preset, .enabled = true, .auto_apply = false, .route_profile_id = profile};
  b.bindings["off"] = {.preset_id = preset, .enabled = false, .auto_apply = true, .route_profile_id = profile};
  b.bindings["elsewhere"] = {.preset_id = preset, .enabled = true, .auto_apply = true, .route_profile_id = other};
  b.bindings["unprofiled"] = {.preset_id = preset, .enabled = true, .auto_apply = true};
  const std::vector<RunningGame> running = {{"unbound", "U"},  {"manual", "M"},     {"on", "On"},
                                            {"off", "Off"},    {"elsewhere", "E"}, {"unprofiled", "P"},
                                            {"on", "On again"}};
  const auto candidates = collect_bound_running_games(running, b, profile);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], (audio::RouteBindingCandidate{"on", "On", preset, 7}));
  EXPECT_EQ(candidates[1].game_name, "On again");
}

}  // namespace
}  // namespace kova::ipc
