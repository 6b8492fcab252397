// One route block on a simulated output stream, the stream not yet started so that
// nothing drains: how much goes out processed, how much as silence, and what the
// block counts and publishes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "route/runtime_windows.h"
#include "unit/audio/devices/audio_device_test.h"

namespace kova::audio {
namespace {

class RouteBlockTest : public testing::AudioDeviceTest {
 protected:
  void SetUp() override {
    AudioDeviceTest::SetUp();
    enter_com();
    config_.source_endpoint_id = testing::kCable;
    config_.output_endpoint_id = testing::kHeadphones;
    shared_ = std::make_unique<SharedRouteState>(config_);
  }
  RouteBlockState block_state() {
    return make_route_block_state(48000, 480, 480, *build_dsp_chain(BasicDsp{}, std::nullopt, 48000),
                                  platform().clock.monotonic_ns());
  }
  NativeRender output() {
    return *open_native_render(platform().audio, platform().waits, testing::kHeadphones,
                               platform::float_stereo_format(48000), 100000);
  }
  HostTiming host() { return {platform().clock, platform().timing}; }

  RouteConfig config_;
  std::unique_ptr<SharedRouteState> shared_;
};

TEST_F(RouteBlockTest, AShortQueueGoesOutThenSilenceAsOneUnderflow) {
  NativeRender r = output();
  RouteBlockState s = block_state();
  const std::vector<float> captured(200, 0.25f);
  route_queue_extend(s.queue, captured);
  s.counters.frames_processed = 100;
  ASSERT_TRUE(process_route_block(r, host(), s, *shared_));
  EXPECT_EQ(r.frames_written(), 480u);
  EXPECT_EQ(s.queue.size(), 0u);
  auto copy = shared_->copy();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->output_underflows, 1u);
  EXPECT_EQ(copy->dsp_blocks, 1u);
  // A stream that has not started has no position time yet: the block goes out dry.
  EXPECT_EQ(copy->playback_clock.rejected_observations, 1u);
  EXPECT_EQ(copy->playback_clock.original_blocks, 1u);
  EXPECT_EQ(copy->playback_clock.last_error, "clock_qpc_invalid");
  EXPECT_EQ(copy->mode, "bypass");
  EXPECT_DOUBLE_EQ(copy->estimated_latency_ms, 20.0);
  // The buffer is full now: the next block writes and publishes nothing.
  s.counters.dsp_blocks = 99;
  ASSERT_TRUE(process_route_block(r, host(), s, *shared_));
  EXPECT_EQ(shared_->copy()->dsp_blocks, 1u);
}

TEST_F(RouteBlockTest, BeforeTheFirstCapturedFrameSilenceIsNoUnderflow) {
  NativeRender r = output();
  RouteBlockState s = block_state();
  ASSERT_TRUE(process_route_block(r, host(), s, *shared_));
  EXPECT_EQ(r.frames_written(), 480u);
  auto copy = shared_->copy();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->output_underflows, 0u);
  EXPECT_EQ(copy->dsp_blocks, 0u);
  EXPECT_EQ(copy->playback_clock.last_error, "clock_no_source_block");
}

TEST_F(RouteBlockTest, ATestSignalIsA440HzToneAtOneTwentiethOfFullScale) {
  NativeRender r = output();
  std::vector<float> tone(2 * 480);
  float phase = 0.0f;
  ASSERT_TRUE(write_test_signal(r, tone, phase, 48000));
  EXPECT_EQ(r.frames_written(), 480u);
  float peak = 0.0f;
  for (float v : tone) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.05f, 1e-6f);
  EXPECT_FLOAT_EQ(tone[0], 0.0f);
  EXPECT_EQ(tone[2 * 27], tone[2 * 27 + 1]);
  // 480 frames of 440 / 48000 each: 4.4 turns, so the phase goes on at 0.4.
  EXPECT_NEAR(phase, 0.4f, 1e-4f);
  // Nothing free: nothing written, no error.
  ASSERT_TRUE(write_test_signal(r, tone, phase, 48000));
  EXPECT_EQ(r.frames_written(), 480u);
}

// A clock on the machine's time whose every reading after `calm` readings lies
// `jump_ns` later: time that passes while the block runs, as a slow chain takes it.
class SlowBlockClock final : public platform::Clock {
 public:
  explicit SlowBlockClock(platform::Clock& base) : base_(base) {}
  void slow_from(std::uint64_t calm, std::uint64_t jump_ns) {
    reads_ = 0;
    calm_ = calm;
    jump_ns_ = jump_ns;
  }
  std::uint64_t precise_filetime() override { return base_.precise_filetime(); }
  std::uint64_t monotonic_ns() override { return base_.monotonic_ns() + (++reads_ > calm_ ? jump_ns_ : 0); }
  void sleep_for(std::chrono::nanoseconds duration) override { base_.sleep_for(duration); }

 private:
  platform::Clock& base_;
  std::uint64_t reads_ = 0, calm_ = ~std::uint64_t{0}, jump_ns_ = 0;
};

// What a block that did not go out processed is counted as: a block the clock allowed
// but that ran past its submit deadline is late; a block the clock refused keeps the
// clock's code and is neither late nor invalid.
TEST_F(RouteBlockTest, ADryBlockIsCountedByWhyTheProcessedOneDidNotGoOut) {
  struct Case {
    const char* what;
    bool imprecise;           // the device's position call answers S_FALSE
    std::uint64_t chain_ns;   // how long the chain takes
    std::uint64_t trusted, rejected, late;
    std::optional<std::string> last_error;
  };
  const Case cases[] = {
      {"processed in time", false, 0, 1, 0, 0, std::nullopt},
      {"past the submit deadline", false, 200'000'000, 1, 0, 1, "clock_submit_deadline_missed"},
      {"the clock refused", true, 200'000'000, 0, 1, 0, "clock_imprecise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    audio(json::Value::object({{"action", "set"},
                               {"endpoint", testing::kHeadphones},
                               {"clock", json::Value::object({{"imprecise", c.imprecise}})}}));
    NativeRender r = output();
    // Two periods played: the device position stands one period in, one period of
    // written audio ahead of it.
    ASSERT_TRUE(write_render_frames(r, 480, nullptr));
    ASSERT_TRUE(start_render_stream(r));
    platform().clock.sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(write_render_frames(r, 480, nullptr));
    platform().clock.sleep_for(std::chrono::milliseconds(10));
    RouteBlockState s = block_state();
    const std::vector<float> captured(2 * 480, 0.25f);
    route_queue_extend(s.queue, captured);
    // The clock is read twice for the observation, once for the schedule and once as
    // the chain starts: from the next reading on, the chain's time has passed.
    SlowBlockClock clock(platform().clock);
    clock.slow_from(4, c.chain_ns);
    ASSERT_TRUE(process_route_block(r, HostTiming{clock, platform().timing}, s, *shared_));
    auto copy = shared_->copy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->playback_clock.trusted_observations, c.trusted);
    EXPECT_EQ(copy->playback_clock.rejected_observations, c.rejected);
    EXPECT_EQ(copy->playback_clock.late_blocks, c.late);
    EXPECT_EQ(copy->playback_clock.invalid_dsp_blocks, 0u);
    EXPECT_EQ(copy->playback_clock.original_blocks, c.late + c.rejected);
    EXPECT_EQ(copy->playback_clock.trusted, !c.last_error);
    EXPECT_EQ(copy->playback_clock.last_error, c.last_error);
    (void)stop_render_stream(r);
  }
}

}  // namespace
}  // namespace kova::audio
