#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "route/route_state.h"

namespace kova::audio {
namespace {

RouteConfig config() {
  RouteConfig c;
  c.source_endpoint_id = "{0.0.0.00000000}.{virtual}";
  c.output_endpoint_id = "{0.0.0.00000000}.{speakers}";
  c.sample_rate = 48000;
  return c;
}

void poison(SharedRouteState& shared) {
  try {
    auto guard = shared.lock().lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
}

TEST(RouteStateTest, ACopyBeforeAnyPublicationShowsTheStart) {
  SharedRouteState shared(config());
  auto copy = shared.copy();
  ASSERT_TRUE(copy);
  RouteRuntimeState expected;
  expected.source_endpoint_id = "{0.0.0.00000000}.{virtual}";
  expected.output_endpoint_id = "{0.0.0.00000000}.{speakers}";
  expected.sample_rate = 48000;
  EXPECT_EQ(*copy, expected);
  EXPECT_EQ(copy->state, "starting");
  EXPECT_EQ(copy->mode, "bypass");
  EXPECT_EQ(copy->runtime, "native_shared_wasapi_route_starting");
}

TEST(RouteStateTest, CopiesFollowEachWriter) {
  SharedRouteState shared(config());
  report_route_state(shared, "running", "bypass");
  RouteBlockCounters counters;
  counters.active = true;
  counters.trusted = true;
  counters.frames_processed = 4800;
  counters.dsp_p99_block_micros = 310;
  counters.set_last_error("render_clock_rejected");
  shared.publish(counters);
  auto running = shared.copy();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->state, "running");
  EXPECT_EQ(running->mode, "active");
  EXPECT_TRUE(running->playback_clock.trusted);
  EXPECT_EQ(running->playback_clock.last_error, "render_clock_rejected");
  EXPECT_EQ(running->frames_processed, 4800u);
  EXPECT_EQ(running->runtime, "native_shared_wasapi_route_runtime");

  report_route_state(shared, "stopped", "bypass");
  auto stopped = shared.copy();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, "stopped");
  EXPECT_EQ(stopped->mode, "bypass");
  EXPECT_FALSE(stopped->playback_clock.trusted);
  EXPECT_EQ(stopped->frames_processed, 4800u);
  EXPECT_EQ(stopped->dsp_p99_block_micros, 310u);

  route_exit_report(shared, EngineError{"采集流失效", "device_invalidated"});
  auto failed = shared.copy();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->state, "failed");
  EXPECT_EQ(failed->mode, "bypass");
  EXPECT_FALSE(failed->playback_clock.trusted);
  EXPECT_EQ(failed->error_code, "device_invalidated");
  EXPECT_EQ(failed->error_message, "采集流失效");
  EXPECT_EQ(failed->runtime, "native_shared_wasapi_route_runtime_failed");
}

TEST(RouteStateTest, APoisonedLockFailsCopiesAndWritersSkip) {
  SharedRouteState shared(config());
  poison(shared);
  auto copy = shared.copy();
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().code, "route_state_lock");
  EXPECT_EQ(copy.error().message, "实时音频链路状态锁损坏");
  // Writers neither fail nor wait.
  report_route_state(shared, "running", "active");
  route_exit_report(shared, EngineError{"x", "y"});
  shared.publish(RouteBlockCounters{});
  EXPECT_FALSE(shared.copy());
}

TEST(RouteStateTest, ReadersNeverSeeATornPublication) {
  SharedRouteState shared(config());
  std::atomic<bool> done{false};
  std::thread route([&] {
    RouteBlockCounters c;
    for (std::uint64_t i = 1; i <= 20000; ++i) {
      // Every field of one publication carries the same number.
      c.frames_processed = c.dsp_blocks = c.dsp_p50_block_micros = c.dsp_deadline_misses = i;
      shared.publish(c);
    }
    done = true;
  });
  std::uint64_t last = 0;
  while (!done) {
    auto copy = shared.copy();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->frames_processed, copy->dsp_blocks);
    ASSERT_EQ(copy->frames_processed, copy->dsp_p50_block_micros);
    ASSERT_EQ(copy->frames_processed, copy->dsp_deadline_misses);
    ASSERT_GE(copy->frames_processed, last);
    last = copy->frames_processed;
  }
  route.join();
  EXPECT_EQ(shared.copy()->frames_processed, 20000u);
}

}  // namespace
}  // namespace kova::audio
