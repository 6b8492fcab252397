// The device steps of the audio stand-in, as its own process on the scheduler clock:
// the machine control reaches the process's streams, and two threads of capture and
// render run a minute of machine time, the same each run (how fast is the benchmark's
// to say, not a test's).
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/mode_runner.h"
#include "unit/audio/audio_sim_test.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace {

class DeviceDriveTest : public testing::AudioSimTest {
 protected:
  // The array check does not stop the test, so callers assert the number of answers before they
  // index into them.
  json::Value drive(const std::string& script) {
    json::Value out = drive_script(script);
    EXPECT_TRUE(out.is_array());
    return out;
  }
  static std::string at(const json::Value& answers, std::size_t i) { return json::write_compact(*answers.at(i)); }
};

TEST_F(DeviceDriveTest, ProbesCapturesAndRendersOnTheMachine) {
  const std::string cable = testing::kCable;
  // The process gets a fixed pid so that the play step can name it without reading an earlier
  // answer.
  const auto answers = drive(R"([
    {"op": "probe_audio_endpoints"},
    {"op": "sim", "request": {"op": "start", "process": {"exe_name": "game.exe", "image_path": "C:\\Games\\game.exe", "pid": 7100}}},
    {"op": "sim", "request": {"op": "audio", "action": "play", "pid": 7100, "endpoint": ")" + cable + R"(", "amplitude": 0.5}},
    {"op": "capture_bridge", "endpoint_id": ")" + cable + R"(", "seconds": 2},
    {"op": "capture_bridge", "endpoint_id": ")" + cable + R"(", "seconds": 0.1, "dest_bytes": 3839},
    {"op": "native_render", "endpoint_id": ")" + std::string(testing::kHeadphones) + R"(",
     "steps": [{"silence": 352}, {"write": 300}, {"write": 300}, {"start": null}, {"wait_ms": 50}, {"observe": null}]},
    {"op": "audio_played", "endpoint_id": ")" + std::string(testing::kHeadphones) + R"("}
  ])");
  ASSERT_EQ(answers.size(), 7u) << json::write_compact(answers);
  EXPECT_NE(at(answers, 0).find(R"("virtual_source_endpoint_id":")" + cable), std::string::npos) << at(answers, 0);
  EXPECT_NE(at(answers, 2).find(R"("playing":[{"pid":7100)"), std::string::npos) << at(answers, 2);
  // Two seconds are 200 periods of 10 ms, and 200 times 480 frames is 96000.
  EXPECT_TRUE(at(answers, 3).starts_with(R"({"value":{"packets":200,"frames":96000,"peak":0.5)")) << at(answers, 3);
  // A packet needs 3840 bytes, so a destination of 3839 is refused.
  EXPECT_TRUE(at(answers, 4).starts_with(R"({"error":{"code":"buffer_limit")")) << at(answers, 4);
  // The render buffer holds 480 frames: 352 of silence leave room for 128 of the first 300, and
  // the second 300 find none.
  EXPECT_NE(at(answers, 5).find(R"("steps":[{"value":352},{"value":128},{"value":0},{"value":null},{"value":null},)"),
            std::string::npos)
      << at(answers, 5);
  // In 50 ms the device takes five periods. The first plays the 480 queued frames, the other four
  // find nothing, which is 1920 frames of underrun.
  EXPECT_TRUE(at(answers, 6).starts_with(R"({"value":{"frames":480,"underrun_frames":1920,"peak":0.2499)")) << at(answers, 6);
}

TEST_F(DeviceDriveTest, AMinuteOfCaptureAndRenderOnTwoThreadsIsTheSameEachRun) {
  const std::string script = R"([
    {"op": "sim", "request": {"op": "start", "process": {"exe_name": "game.exe", "image_path": "C:\\Games\\game.exe", "pid": 7200}}},
    {"op": "sim", "request": {"op": "audio", "action": "play", "pid": 7200, "endpoint": ")" +
                             std::string(testing::kCable) + R"(", "signal": "noise"}},
    {"op": "capture_and_render", "capture_endpoint_id": ")" + std::string(testing::kCable) +
                             R"(", "render_endpoint_id": ")" + std::string(testing::kSpeakers) + R"(", "seconds": 60}
  ])";
  std::string first;
  // Each run is held to fixed totals and also to the first run's text, so thread scheduling must
  // not show in the result.
  for (int run = 0; run < 2; ++run) {
    const auto answers = drive(script);
    ASSERT_EQ(answers.size(), 3u);
    const std::string result = at(answers, 2);
    // Sixty seconds are 6000 periods, or 2880000 captured frames. The render side writes 960 more
    // than that, two periods' worth.
    EXPECT_EQ(result, R"({"value":{"capture":{"packets":6000,"frames":2880000},)"
                      R"("render":{"frames_written":2880960,"events":6000}}})");
    if (run == 0)
      first = result;
    else
      EXPECT_EQ(result, first);
  }
}

}  // namespace
}  // namespace kova::audio
