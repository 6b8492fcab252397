// The whole process recording on the simulated machine: the game proven by its
// identity, its process tree's loopback activated through the asynchronous
// activation, and only what that tree plays recorded; an activation that never
// completes or fails, and a game that exits while it is recorded.
#include <gtest/gtest.h>

#include <atomic>

#include "devices/endpoint_probe.h"
#include "devices/process_identity.h"
#include "recording/process_recording.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace {

using json::Value;
using testing::kCable;
using testing::shown;

// Two programs play different tones on the same endpoint, so a recording of one process is always
// made while another is audible. record goes through the whole path, from the identity and the
// activation to the sealed file.
class ProcessSessionTest : public testing::AudioDeviceTest {
 protected:
  void SetUp() override {
    AudioDeviceTest::SetUp();
    control(Value::object({{"op", "volume"}, {"letter", "D"}, {"free_bytes", 4'000'000'000ull}}));
    game_ = play(kCable,
                 Value::object({{"signal", "sine"}, {"frequency_hz", 440}, {"amplitude", 0.5}}));
    other_ = play(kCable,
                  Value::object({{"signal", "sine"}, {"frequency_hz", 1000}, {"amplitude", 0.5}}));
  }
  EngineResult<SealedRecording> record(std::uint32_t pid, std::uint32_t seconds) {
    platform::Platform& p = platform();
    auto identity = query_process_identity(p.processes, pid);
    EXPECT_TRUE(identity);
    // Image path and creation time are queried just before the request, so they describe the
    // process that runs now. A pid alone would not do, because Windows can give it to a later
    // process.
    ProcessRecordingRequest request{
        pid, true, true, true, identity->image_path, identity->creation_time};
    const SessionServices services{
        p.audio, p.waits, p.threads, p.processes, {p.files, p.random, p.clock, p.processes}};
    return record_process_loopback(services, request, "D:\\Rec", seconds, stop_);
  }
  // Starts a process that never plays; the programs started in SetUp go on playing beside it.
  std::uint32_t silent_program() {
    platform::sim::SimProcess quiet;
    quiet.exe_name = "quiet.exe";
    quiet.image_path = "C:\\Apps\\quiet.exe";
    return host_->machine().start_process(quiet);
  }
  std::uint32_t game_ = 0;
  std::uint32_t other_ = 0;
  std::atomic<bool> stop_{false};
};

TEST_F(ProcessSessionTest, AGameIsRecordedByItsPidAndNothingElseThatPlays) {
  // A slow activation that still completes must not fail the recording.
  audio(Value::object({{"action", "activation"}, {"delay_ms", 200}}));
  auto sealed = record(game_, 2);
  ASSERT_TRUE(sealed) << shown(sealed.error());
  EXPECT_EQ(sealed->metadata.stop_reason, StopReason::time_limit);
  // Two seconds at 48,000 frames a second are 96,000. The lower bound is only 10 ms less, so the
  // 200 ms spent on the activation may not come out of the recorded time.
  EXPECT_LE(sealed->metadata.frames, 96'000u);
  EXPECT_GE(sealed->metadata.frames, 96'000u - 480u);
  EXPECT_EQ(sealed->metadata.sample_rate, kProcessRecordingRate);
  EXPECT_EQ(sealed->metadata.capture_scope, kScopeProcessLoopback);

  // A program that plays nothing is recorded as nothing, whatever else plays.
  const std::uint64_t before = platform().clock.monotonic_ns();
  auto quiet = record(silent_program(), 10);
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().code, "recording_incomplete");
  EXPECT_TRUE(quiet.error().message.starts_with("进程录音以 NoRendering 停止"))
      << quiet.error().message;
  // Well below the 10 seconds asked for: packets from the other programs would have kept the
  // recording going to its time limit.
  EXPECT_LT(platform().clock.monotonic_ns() - before, 6'000'000'000ull);
}

TEST_F(ProcessSessionTest, AnActivationThatNeverCompletesOrFailsStartsNoRecording) {
  // The plan is what the simulated activation is told to do; the other fields are the code and the
  // two ends of the message expected from it.
  struct Case {
    Value plan;
    std::string code;
    std::string starts;
    std::string ends;
  };
  // Three different failures: the activation does not complete, it completes with a failed result,
  // or fetching that result fails. The message names the step, and its HRESULT is the one from the
  // plan.
  const Case cases[] = {
      {Value::object({{"never", true}}), "process_loopback_timeout",
       "进程 loopback 激活超时；没有启动音频流", ""},
      {Value::object({{"activate_hresult", 0x80070005u}}), "process_loopback_error",
       "ActivateResult: ", " (HRESULT 0x80070005)"},
      {Value::object({{"hresult", 0x8000000Eu}}), "process_loopback_error",
       "GetActivateResult: ", " (HRESULT 0x8000000e)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starts);
    // Copied because the cases are const and the action still has to be added.
    Value plan = c.plan;
    plan.insert("action", "activation");
    audio(std::move(plan));
    const std::uint64_t before = platform().clock.monotonic_ns();
    auto sealed = record(game_, 2);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().code, c.code) << shown(sealed.error());
    EXPECT_TRUE(sealed.error().message.starts_with(c.starts)) << sealed.error().message;
    // An empty ending matches every message, so the timeout case checks only the start.
    EXPECT_TRUE(sealed.error().message.ends_with(c.ends)) << sealed.error().message;
    if (c.code == "process_loopback_timeout") {
      // The timeout may not be reported early; the simulated clock must have moved on by the full
      // limit.
      EXPECT_GE(platform().clock.monotonic_ns() - before, kActivationTimeoutNs);
    }
  }
}

// One build gate: where the endpoint probe does not let process capture through, a
// process recording is refused before anything is activated, naming the gate and the
// machine's build; from the gate on both let it through.
TEST_F(ProcessSessionTest, TheProbeAndTheRecordingShareOneBuildGate) {
  struct Build {
    std::uint32_t build;
    bool allowed;
  };
  // 20347 and 20348 are neighbours, so they fix the gate to the exact build.
  for (const Build& b : {Build{19041, false}, Build{20347, false}, Build{20348, true}, Build{22000, true}}) {
    SCOPED_TRACE(b.build);
    audio(Value::object({{"action", "os"}, {"build", b.build}}));
    EXPECT_EQ(probe_audio_endpoints(platform().audio).process_capture.eligible, b.allowed);
    // On an allowed build the recording has to succeed, not merely get past the gate.
    auto sealed = record(game_, 1);
    if (b.allowed) {
      EXPECT_TRUE(sealed) << shown(sealed.error());
      continue;
    }
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().code, "process_loopback_unsupported_os");
    EXPECT_EQ(sealed.error().message,
              "进程 loopback 录音需要 Windows build 20348 或更高版本；本机为 build " + std::to_string(b.build));
  }
  // The last build set above was an allowed one, so this refusal can come only from the failing
  // version query. A build that cannot be determined is treated as closed.
  fault("RtlGetVersion=0xC0000001");
  auto unknown = record(game_, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "无法确定真实系统 build；不放行进程捕获");
}

TEST_F(ProcessSessionTest, AGameThatExitsWhileRecordedEndsTheRecordingSealed) {
  auto side =
      platform::spawn_clock_thread(platform().threads, platform().waits, "test-exit", 0, [&] {
        // The game exits 1.5 seconds into a recording of 10, so the time limit cannot be what ends
        // it.
        sleep_ms(1'500);
        control(Value::object({{"op", "exit"}, {"pid", game_}, {"exit_code", 0}}));
      });
  ASSERT_TRUE(side);
  // The result is checked only after the join below. A fatal check returns at once and would leave
  // a thread that still uses the fixture.
  auto sealed = record(game_, 10);
  (*side)->join();
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().code, "recording_incomplete");
  EXPECT_TRUE(sealed.error().message.starts_with(
      "进程录音以 ProcessExited 停止，已保留可封口的数据和范围诊断："))
      << sealed.error().message;
}

}  // namespace
}  // namespace kova::audio
