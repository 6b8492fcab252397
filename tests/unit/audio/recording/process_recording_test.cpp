// The process recording's capture loop on the simulated machine's clock, fed by a
// polled loopback stream of what the game plays: the time limit, a user stop, a game
// that exits mid-way and a game that falls silent, each sealed with its reason.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "devices/process_identity.h"
#include "recording/process_recording.h"
#include "unit/audio/devices/audio_device_test.h"
#include "unit/audio/devices/polled_loopback.h"

namespace kova::audio {
namespace {

using json::Value;
using testing::kCable;
using testing::shown;

// Runs the recording steps one by one on the test's own thread, with a polled loopback in place of
// the activated one. A second thread can change the machine while the loop runs.
class ProcessRecordingLoopTest : public testing::AudioDeviceTest {
 protected:
  void SetUp() override {
    AudioDeviceTest::SetUp();
    enter_com();
    // The recordings go to D:\Rec, so the simulated volume is given its free space before any of
    // them starts.
    control(Value::object({{"op", "volume"}, {"letter", "D"}, {"free_bytes", 4'000'000'000ull}}));
    pid_ = play(kCable, Value::object({{"signal", "sine"}, {"frequency_hz", 440}, {"amplitude", 0.5}}));
  }
  struct Ended {
    EngineResult<SealedRecording> sealed;
    // The simulated time at which the loop returned, before stopping and sealing.
    std::uint64_t at_ns = 0;
  };
  // Records `seconds` of the game; `meanwhile` runs on a thread of its own beside it.
  Ended record(std::uint32_t seconds, std::function<void()> meanwhile = {}) {
    platform::Platform& p = platform();
    auto identity = query_process_identity(p.processes, pid_);
    EXPECT_TRUE(identity);
    const SessionServices services{p.audio, p.waits, p.threads, p.processes, {p.files, p.random, p.clock, p.processes}};
    auto files = begin_process_recording_files(services.recording, "D:\\Rec", kProcessRecordingRate, *identity,
                                               std::nullopt, seconds);
    EXPECT_TRUE(files);
    // The queue takes over the files here; they are reached only through it from now on.
    auto queue = start_recording_queue(p.threads, p.waits, std::move(*files), kProcessPacketFrames);
    EXPECT_TRUE(queue);
    auto capture = testing::open_polled_loopback(p, kCable);
    std::unique_ptr<platform::Thread> side;
    // Started before the capture, so the delays inside it count from about the start of the
    // recording.
    if (meanwhile) side = *platform::spawn_clock_thread(p.threads, p.waits, "test-side", 0, std::move(meanwhile));
    std::vector<std::uint8_t> packet(kProcessPacketBytes);
    EXPECT_TRUE(start_process_capture(capture));
    const auto loop = process_capture_loop(services, capture, *identity, seconds, stop_, packet, *queue);
    const std::uint64_t ended = p.clock.monotonic_ns();
    // The capture is stopped before the queue is sealed, and the outcomes of both the loop and the
    // stop go into the sealing, which decides the reported result.
    const auto stopped = stop_process_capture(capture);
    auto sealed = end_recording_session(std::move(*queue), loop, stopped, "进程录音以 ");
    // The side thread writes to locals of the test, so it has to be finished before the test reads
    // them.
    if (side) side->join();
    return {std::move(sealed), ended};
  }
  void after_ms(std::uint64_t ms) { platform().clock.sleep_for(std::chrono::milliseconds(ms)); }
  std::uint32_t pid_ = 0;
  // Not reset between recordings, so a test that sets it must do so in its last one.
  std::atomic<bool> stop_{false};
};

TEST_F(ProcessRecordingLoopTest, TheTimeLimitKeepsAtMostTheTargetAndAUserStopKeepsWhatCame) {
  auto timed = record(10);
  ASSERT_TRUE(timed.sealed) << shown(timed.sealed.error());
  EXPECT_EQ(timed.sealed->metadata.stop_reason, StopReason::time_limit);
  // Ten seconds at 48,000 frames a second are 480,000. The recording may fall short by up to 480
  // frames, which is 10 ms, but may not run over.
  EXPECT_LE(timed.sealed->metadata.frames, 480'000u);
  EXPECT_GE(timed.sealed->metadata.frames, 480'000u - 480u);
  EXPECT_EQ(timed.sealed->metadata.capture_scope, kScopeProcessLoopback);
  EXPECT_EQ(timed.sealed->state, RecordingState::finalized);

  auto stopped = record(10, [&] {
    after_ms(3'000);
    stop_.store(true);
  });
  ASSERT_TRUE(stopped.sealed) << shown(stopped.sealed.error());
  EXPECT_EQ(stopped.sealed->metadata.stop_reason, StopReason::user_stop);
  // Three seconds are 144,000 frames; 960 frames allow 20 ms either way for the loop to see the
  // flag.
  EXPECT_NEAR(static_cast<double>(stopped.sealed->metadata.frames), 144'000.0, 960.0);
}

TEST_F(ProcessRecordingLoopTest, AGameThatExitsEndsTheRecordingWithinHalfASecondAndItIsSealed) {
  std::uint64_t exited_ns = 0;
  auto ended = record(10, [&] {
    after_ms(2'200);
    exited_ns = platform().clock.monotonic_ns();
    control(Value::object({{"op", "exit"}, {"pid", pid_}}));
  });
  // An early end is reported as an error even though the data is kept, and the message tells where
  // the file lies.
  ASSERT_FALSE(ended.sealed);
  EXPECT_EQ(ended.sealed.error().code, "recording_incomplete");
  EXPECT_TRUE(ended.sealed.error().message.starts_with(
      "进程录音以 ProcessExited 停止，已保留可封口的数据和范围诊断：D:\\Rec\\recordings\\"))
      << ended.sealed.error().message;
  EXPECT_TRUE(ended.sealed.error().message.ends_with("source.wav；")) << ended.sealed.error().message;
  // The difference is unsigned, so a loop that ended before the exit would wrap to a huge value
  // and fail here too.
  EXPECT_LE(ended.at_ns - exited_ns, 500'000'000u);
}

TEST_F(ProcessRecordingLoopTest, FiveSecondsWithoutAPacketEndItEvenAfterEarlierAudio) {
  std::uint64_t silent_from_ns = 0;
  auto ended = record(30, [&] {
    after_ms(1'000);
    silent_from_ns = platform().clock.monotonic_ns();
    // Only the playback stops. The process lives on, so the reason must be the missing packets and
    // not an exit.
    audio(Value::object({{"action", "stop"}, {"pid", pid_}}));
  });
  ASSERT_FALSE(ended.sealed);
  EXPECT_TRUE(ended.sealed.error().message.starts_with("进程录音以 NoRendering 停止")) << ended.sealed.error().message;
  // The five seconds run from the last packet the loop took, which may be one 10 ms
  // poll before the stop.
  EXPECT_GE(ended.at_ns - silent_from_ns, 4'990'000'000u);
  // Allows 100 ms beyond the five seconds for the loop to notice.
  EXPECT_LE(ended.at_ns - silent_from_ns, 5'100'000'000u);
}

}  // namespace
}  // namespace kova::audio
