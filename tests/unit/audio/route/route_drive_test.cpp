// The real-time route as the audio stand-in runs it, its own process on the scheduler
// clock of the default PC: validation against a fresh probe, a route from the virtual
// cable to the headphones moving a game's audio, the loop's refusals and failures, the
// controller's start and stop, the self test's tone, and the status and marker steps.
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/mode_runner.h"
#include "unit/audio/audio_sim_test.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace route_drive_test {

using json::Value;

const std::string kCable = testing::kCable;
const std::string kPhones = testing::kHeadphones;
constexpr const char* kFlat = R"([0, [], true, -0.1])";

class RouteDriveTest : public testing::AudioSimTest {
 protected:
  // Runs the steps; one compact answer per step.
  std::vector<std::string> drive(const std::string& steps) {
    const json::Value out = drive_script("[" + steps + "]");
    std::vector<std::string> answers;
    if (!out.is_array()) {
      ADD_FAILURE() << testing::read_host_file(root_ + "/out.json");
      return answers;
    }
    for (std::size_t i = 0; i < out.size(); ++i) answers.push_back(json::write_compact(*out.at(i)));
    return answers;
  }
  static std::string game_plays(const std::string& signal_members, std::uint32_t pid = 7100) {
    return R"({"op": "sim", "request": {"op": "start", "process": {"exe_name": "game.exe", "image_path": "C:\\Games\\game.exe", "pid": )" +
           std::to_string(pid) + R"(}}},
            {"op": "sim", "request": {"op": "audio", "action": "play", "pid": )" +
           std::to_string(pid) + R"(, "endpoint": ")" + kCable + R"(", )" + signal_members + "}}";
  }
  static std::string start(const std::string& extra = "", const std::string& source = kCable,
                           const std::string& output = kPhones) {
    return R"({"op": "start_route", "config": {"source_endpoint_id": ")" + source + R"(", "output_endpoint_id": ")" +
           output + R"(", "dsp": )" + kFlat + R"(, "buffer_hns": 100000, "sample_rate": 48000)" + extra + "}}";
  }
  static std::string set_endpoint(const std::string& id, const std::string& members) {
    return R"({"op": "sim", "request": {"op": "audio", "action": "set", "endpoint": ")" + id + R"(", )" + members +
           "}}";
  }
  // Machine time passes; steps that follow a wait run while the route thread waits
  // for its next period (every wait ends 3 ms past a period boundary, so the steps
  // between two waits see one moment of the route).
  static std::string wait(double seconds) {
    return R"({"op": "wait", "seconds": )" + std::to_string(seconds) + "}";
  }
};

bool has(const std::string& answer, const std::string& part) { return answer.find(part) != std::string::npos; }

TEST_F(RouteDriveTest, AGameToneReachesTheHeadphonesThroughTheRoute) {
  const auto a = drive(game_plays(R"("frequency_hz": 1000, "amplitude": 0.5)") + "," + start() + "," + wait(2.003) + R"(,
    {"op": "route_runtime_status"},
    {"op": "audio_played", "endpoint_id": ")" + kPhones + R"("},
    {"op": "update_route_preset", "dsp": [-3, [], true, -0.1]},
    {"op": "update_route_preset", "dsp": [-6, [], true, -0.1]},
    {"op": "update_route_preset", "dsp": [-9, [], true, -0.1]},
    {"op": "route_thread_finished"},
    {"op": "stop_route"})");
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(a[2], R"({"value":null})");
  EXPECT_TRUE(has(a[4], R"("state":"running","mode":"active","runtime":"native_shared_wasapi_route_runtime")")) << a[4];
  EXPECT_TRUE(has(a[4], R"("trusted":true,)")) << a[4];
  EXPECT_TRUE(has(a[4], R"("estimated_latency_ms":20.0,)")) << a[4];
  EXPECT_TRUE(has(a[4], R"("frames_processed":96000,)")) << a[4];
  EXPECT_TRUE(has(a[4], R"("output_underflows":0,)")) << a[4];
  EXPECT_TRUE(has(a[4], R"("captured_peak":0.5)")) << a[4];
  EXPECT_TRUE(has(a[5], R"("peak":0.5)")) << a[5];
  EXPECT_EQ(a[6], R"({"value":null})");
  EXPECT_EQ(a[7], R"({"value":null})");
  EXPECT_EQ(a[8], R"({"error":{"code":"route_control_busy","message":"实时链路正在应用上一次预设，请稍后再试"}})");
  EXPECT_EQ(a[9], R"({"value":false})");
  EXPECT_TRUE(has(a[10], R"("state":"stopped","mode":"bypass")")) << a[10];
  EXPECT_TRUE(has(a[10], R"("trusted":false,)")) << a[10];
}

TEST_F(RouteDriveTest, WithNothingPlayingTheOutputGetsSilenceAndNoUnderflow) {
  const auto a = drive(start() + "," + wait(0.503) + R"(, {"op": "route_runtime_status"}, {"op": "stop_route"})");
  ASSERT_EQ(a.size(), 4u);
  EXPECT_TRUE(has(a[2], R"("last_error":"clock_no_source_block"},"state":"running","mode":"bypass")")) << a[2];
  EXPECT_TRUE(has(a[2], R"("frames_processed":0,)")) << a[2];
  EXPECT_TRUE(has(a[2], R"("output_underflows":0,)")) << a[2];
}

TEST_F(RouteDriveTest, ARefusedClockSendsDryBlocksAndIsJudgedAgainstItsLastAcceptedReading) {
  const auto a = drive(game_plays(R"("amplitude": 0.25)") + "," + start() + "," + wait(0.503) + "," +
                       set_endpoint(kPhones, R"("stalled": true)") + "," + wait(0.05) + "," +
                       set_endpoint(kPhones, R"("stalled": false)") + "," + wait(0.01) +
                       R"(, {"op": "route_runtime_status"},)" + wait(0.5) + R"(, {"op": "route_runtime_status"}, )" +
                       set_endpoint(kPhones, R"("clock": {"drift_ppm": 2000000})") + "," + wait(0.1) +
                       R"(, {"op": "route_runtime_status"}, {"op": "stop_route"})");
  ASSERT_EQ(a.size(), 15u);
  // Right after the stall the position moved one period while the device's time moved
  // six: that block goes out dry. A refused reading never becomes the one the next is
  // judged against, so the position, now behind the device's time, stays refused.
  EXPECT_TRUE(has(a[8], R"("trusted":false,"trusted_observations":49,"rejected_observations":2,"original_blocks":2,)"))
      << a[8];
  EXPECT_TRUE(has(a[8], R"("last_error":"clock_diverged")")) << a[8];
  EXPECT_TRUE(has(a[10], R"("trusted":false,"trusted_observations":49,"rejected_observations":52,"original_blocks":52,)"))
      << a[10];
  EXPECT_TRUE(has(a[10], R"("last_error":"clock_diverged"},"state":"running","mode":"bypass")")) << a[10];
  EXPECT_TRUE(has(a[13], R"("trusted":false,)")) << a[13];
  EXPECT_TRUE(has(a[13], R"("last_error":"clock_diverged")")) << a[13];
}

TEST_F(RouteDriveTest, CaptureFaultsEndTheRouteWithTheirErrors) {
  struct Case {
    std::string before, during, code;
  };
  const std::vector<Case> cases = {
      {game_plays(R"("signal": "nan")"), "", R"("error_code":"capture_nonfinite","error_message":"Capture returned nonfinite PCM")"},
      {game_plays(R"("amplitude": 0.25)"),
       R"({"op": "sim", "request": {"op": "audio", "action": "glitch", "endpoint": ")" + kCable + R"(", "kind": "timestamp_error"}},)",
       R"("error_code":"capture_timestamp","error_message":"捕获时间戳无效，已停止转发以避免错位")"},
      {game_plays(R"("amplitude": 0.25)"), set_endpoint(kPhones, R"("stalled": true)") + ",",
       R"("error_code":"route_queue_overflow","error_message":"实时音频队列超过固定上限，已停止以避免持续延迟")"},
      {game_plays(R"("amplitude": 0.25)"),
       R"({"op": "sim", "request": {"op": "audio", "action": "remove", "endpoint": ")" + kPhones + R"("}},)",
       R"("error_code":"device_invalidated")"},
  };
  for (const Case& c : cases) {
    const auto a = drive(c.before + "," + start() + "," + wait(0.203) + "," + c.during + wait(1) + R"(,
      {"op": "route_thread_finished"}, {"op": "route_runtime_status"},
      {"op": "update_route_preset", "dsp": [-3, [], true, -0.1]}, {"op": "stop_route"})");
    ASSERT_GE(a.size(), 4u) << c.code;
    const std::size_t n = a.size();
    EXPECT_EQ(a[n - 4], R"({"value":true})") << c.code;
    EXPECT_TRUE(has(a[n - 3], c.code)) << a[n - 3];
    EXPECT_TRUE(has(a[n - 3], R"("state":"failed","mode":"bypass","runtime":"native_shared_wasapi_route_runtime_failed")"))
        << a[n - 3];
    EXPECT_EQ(a[n - 2], R"({"error":{"code":"route_control_closed","message":"实时音频线程已退出，不能更新预设"}})");
    EXPECT_EQ(a[n - 1], a[n - 3]);
    if (c.code.find("overflow") != std::string::npos) {
      // The overflow changes queue_overflows alone: the rest is what the last block
      // published, not the frames drained since.
      EXPECT_TRUE(has(a[n - 3], R"("frames_processed":9600,"discontinuities":0,"queue_overflows":1,)")) << a[n - 3];
      EXPECT_TRUE(has(a[n - 3], R"("queue_high_watermark_frames":480,)")) << a[n - 3];
    }
  }
}

TEST_F(RouteDriveTest, StartsThatCannotRunReturnTheirOwnError) {
  const auto a = drive(start("", kCable, kCable) + R"(,
    {"op": "sim", "request": {"op": "fault", "spec": "IAudioClient::Initialize=0x8889000A@1"}}, )" + start() + R"(,
    {"op": "route_thread_finished"}, {"op": "now_unix_ms"}, )" + set_endpoint(kPhones, R"("start_hold_ms": 6000)") +
                       "," + start() + R"(, {"op": "now_unix_ms"})");
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a[0], R"({"error":{"code":"route_same_endpoint","message":"输入播放端点和输出耳机端点不能是同一个设备"}})");
  EXPECT_TRUE(a[2].starts_with(R"({"error":{"code":"wasapi_error","message":"WASAPI 输出初始化: )")) << a[2];
  EXPECT_EQ(a[3], R"({"value":false})");
  EXPECT_TRUE(a[5].find("start_hold_ms\":6000") != std::string::npos) << a[5].substr(0, 300);
  EXPECT_EQ(a[6], R"({"error":{"code":"route_start_timeout","message":"实时音频链路启动超时：timed out waiting on channel"}})");
  // The start returned only once the held thread had ended, a second after the time-out.
  const auto ms = [&](std::size_t i) { return json::parse(a[i])->find("value")->as_u64().value_or(0); };
  EXPECT_GE(ms(7) - ms(4), 6000u);
}

TEST_F(RouteDriveTest, TheSelfTestPlaysItsToneIntoTheSource) {
  const auto a = drive(start(R"(, "test_signal": true)") + "," + wait(1.003) + R"(, {"op": "route_runtime_status"},
    {"op": "stop_route"})");
  ASSERT_EQ(a.size(), 4u);
  const auto status = json::parse(a[2]);
  const double peak = status->find("value")->find("captured_peak")->as_f64().value_or(0);
  EXPECT_NEAR(peak, 0.05, 0.0005) << a[2];
  EXPECT_TRUE(has(a[2], R"("mode":"active")")) << a[2];
}

TEST_F(RouteDriveTest, StatusAndMarkerStepsWorkOnTheRunsRecords) {
  const auto a = drive(R"({"op": "validate_route_endpoints", "source": ")" + kCable + R"(", "output": ")" + kPhones + R"("},
    {"op": "validate_route_endpoints", "source": ")" + kCable + R"(", "output": ")" + testing::kHeadset441 + R"("},
    {"op": "route_mark_stopped", "note": "停止"},
    {"op": "load_route_recovery_marker"},
    {"op": "write_route_recovery_marker"},
    {"op": "load_route_recovery_marker"},
    {"op": "clear_route_recovery_marker"},
    {"op": "clear_route_recovery_marker"})");
  ASSERT_EQ(a.size(), 8u);
  EXPECT_TRUE(has(a[0], R"("state":"validated")")) << a[0];
  EXPECT_TRUE(has(a[0], R"("sample_rate":48000,)")) << a[0];
  EXPECT_TRUE(a[1].starts_with(R"({"error":{"code":"route_format_mismatch",)")) << a[1];
  EXPECT_TRUE(has(a[1], R"("status":{"schema_version":1,"state":"failed")")) << a[1];
  EXPECT_TRUE(has(a[2], R"("route_contract":"original_path_untouched")")) << a[2];
  EXPECT_EQ(a[3], R"({"value":{"absent":null}})");
  EXPECT_TRUE(a[4].starts_with(R"({"value":"{\"schema_version\":1,\"started_at_unix_ms\":)")) << a[4];
  EXPECT_TRUE(a[5].starts_with(R"({"value":{"present":"{\"schema_version\":1,)")) << a[5];
  EXPECT_EQ(a[6], R"({"value":null})");
  EXPECT_EQ(a[7], R"({"value":null})");
}

}  // namespace route_drive_test
}  // namespace kova::audio
