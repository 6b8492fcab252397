// The route status report's operations: what each moves, what it keeps, and the
// record's JSON form.
#include <gtest/gtest.h>

#include "json/json.h"
#include "route/route_status.h"

namespace kova::audio {
namespace {

AudioRouteStatus running_route() {
  AudioRouteStatus s;
  s.source_endpoint_id = "cable";
  s.output_endpoint_id = "phones";
  s.sample_rate = 48000;
  record_route_start_detail(s, "profile-1");
  route_mark_running(s, "preset-1", "game-1", true);
  record_auto_apply_detail(s, "已应用");
  return s;
}

TEST(RouteStatusTest, StoppingARouteThatNeverRanLeavesThePathUntouched) {
  for (RouteState start : {RouteState::unprepared, RouteState::validated}) {
    AudioRouteStatus s;
    s.state = start;
    route_mark_stopped(s, std::nullopt);
    EXPECT_EQ(s.state, RouteState::bypass);
    EXPECT_EQ(s.route_contract, "original_path_untouched");
    EXPECT_FALSE(s.recovery_required);
    EXPECT_EQ(s.evidence_scope, "native_route_stopped_bypass");
  }
}

// A stop ends whatever ran: none of the three readiness flags outlives it.
TEST(RouteStatusTest, AStoppedRouteIsNeitherReadyNorCompatibleNorRealTime) {
  AudioRouteStatus failed = running_route();
  route_mark_failed(failed, "device_invalidated", "设备已失效");
  AudioRouteStatus all_set;
  all_set.route_ready = all_set.engine_compatible = all_set.real_time_available = true;
  for (AudioRouteStatus s : {running_route(), failed, all_set}) {
    route_mark_stopped(s, "已停止");
    EXPECT_FALSE(s.route_ready);
    EXPECT_FALSE(s.engine_compatible);
    EXPECT_FALSE(s.real_time_available);
  }
}

TEST(RouteStatusTest, AStopAfterAFailureKeepsTheErrorAndAsksForRecovery) {
  AudioRouteStatus s = running_route();
  s.playback_clock.trusted = true;
  s.playback_clock.rejected_observations = 4;
  route_mark_failed(s, "device_invalidated", "设备已失效");
  EXPECT_EQ(s.state, RouteState::failed);
  EXPECT_EQ(s.route_contract, "virtual_input_loopback_dsp_failed");
  EXPECT_TRUE(s.recovery_required);
  EXPECT_FALSE(s.playback_clock.trusted);
  EXPECT_EQ(s.playback_clock.rejected_observations, 4u);
  EXPECT_EQ(s.route_profile_id, std::nullopt);
  EXPECT_EQ(s.auto_apply_notice, std::nullopt);
  EXPECT_FALSE(s.auto_applied);
  EXPECT_EQ(s.warnings, route_running_notes());

  route_mark_stopped(s, "已停止");
  route_mark_stopped(s, "再次停止");
  EXPECT_EQ(s.state, RouteState::bypass);
  EXPECT_EQ(s.route_contract, "virtual_input_loopback_dsp_stopped");
  EXPECT_TRUE(s.recovery_required);
  EXPECT_EQ(s.error_code, "device_invalidated");
  EXPECT_EQ(s.error_message, "设备已失效");
  ASSERT_EQ(s.warnings.size(), 5u);
  EXPECT_EQ(s.warnings[3], "已停止");
  EXPECT_EQ(s.warnings[4], "再次停止");
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.source_endpoint_id, "cable");
}

TEST(RouteStatusTest, RunningReplacesTheWarningsAndFollowsTheClock) {
  AudioRouteStatus s;
  s.warnings = {"a", "b", "c", "d"};
  s.error_code = "x";
  s.recovery_required = true;
  s.recovery_message = "检查";
  route_mark_running(s, std::nullopt, std::nullopt, false);
  EXPECT_EQ(s.warnings, route_running_notes());
  EXPECT_EQ(s.warnings.size(), 3u);
  EXPECT_EQ(s.processing_state, "bypass");
  EXPECT_EQ(s.error_code, std::nullopt);
  EXPECT_FALSE(s.recovery_required);
  EXPECT_EQ(s.recovery_message, "检查");
  EXPECT_TRUE(s.route_ready && s.engine_compatible && s.real_time_available);

  RouteRuntimeState runtime;
  runtime.frames_processed = 96000;
  runtime.estimated_latency_ms = 20.0;
  runtime.playback_clock.trusted = true;
  runtime.playback_clock.trusted_observations = 199;
  copy_route_counters(s, runtime);
  s.preset_id = "p";
  route_refresh_running(s);
  EXPECT_EQ(s.processing_state, "active");
  EXPECT_EQ(s.preset_id, "p");
  EXPECT_EQ(s.frames_processed, 96000u);
  EXPECT_EQ(s.playback_clock.trusted_observations, 199u);
  // A refresh after a dry block: still running, processing bypassed.
  runtime.playback_clock.trusted = false;
  copy_route_counters(s, runtime);
  route_refresh_running(s);
  EXPECT_EQ(s.state, RouteState::running);
  EXPECT_EQ(s.processing_state, "bypass");
}

TEST(RouteStatusTest, TheAcknowledgementLeavesTheStateAndAppendsItsNote) {
  AudioRouteStatus s = running_route();
  route_mark_stopped(s, "停止");
  s.recovery_message = "请检查";
  route_manual_recovery_ack(s);
  EXPECT_EQ(s.state, RouteState::bypass);
  EXPECT_EQ(s.route_contract, "user_confirmed_manual_recovery");
  EXPECT_FALSE(s.recovery_required);
  EXPECT_EQ(s.recovery_message, std::nullopt);
  EXPECT_EQ(s.warnings.back(), kRecoveryAcknowledgementNote);
  EXPECT_EQ(s.evidence_scope, "user_confirmed_recovery_acknowledgement");
  // A confirmed recovery is no route that ran: the next stop touches nothing.
  route_mark_stopped(s, std::nullopt);
  EXPECT_EQ(s.route_contract, "original_path_untouched");
}

TEST(RouteStatusTest, TheJsonFormKeepsTheMemberOrderAndWritesAbsentMembersAsNull) {
  const std::string text = json::write_compact(route_status_json(initial_route_status()));
  EXPECT_EQ(text,
            R"({"schema_version":1,"state":"unprepared","route_ready":false,"engine_compatible":false,)"
            R"("real_time_available":false,"route_contract":"not_prepared","recovery_required":false,)"
            R"("recovery_message":null,"processing_state":"bypass","source_endpoint_id":null,)"
            R"("output_endpoint_id":null,"route_profile_id":null,"sample_rate":null,"preset_id":null,)"
            R"("active_game_id":null,"auto_applied":false,"auto_apply_notice":null,"warnings":[],)"
            R"("error_code":null,"error_message":null,"frames_processed":0,"discontinuities":0,)"
            R"("queue_overflows":0,"output_underflows":0,"queue_frames":0,"queue_high_watermark_frames":0,)"
            R"("estimated_latency_ms":0.0,"dsp_cpu_percent":0.0,"dsp_blocks":0,"dsp_processing_micros":0,)"
            R"("dsp_max_block_micros":0,"dsp_p50_block_micros":0,"dsp_p95_block_micros":0,)"
            R"("dsp_p99_block_micros":0,"dsp_deadline_misses":0,"playback_clock":{"trusted":false,)"
            R"("trusted_observations":0,"rejected_observations":0,"original_blocks":0,"late_blocks":0,)"
            R"("invalid_dsp_blocks":0,"last_error":null},)"
            R"("evidence_scope":"no_stream_started_no_system_route_changed"})");
  EXPECT_STREQ(route_state_name(RouteState::failed), "failed");
}

}  // namespace
}  // namespace kova::audio
