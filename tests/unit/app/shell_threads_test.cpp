// The shell threads' pause: it lasts its time on the clock, and the threads' end cuts
// it short, so an exit never waits out a resident loop's interval.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/desktop_services.h"
#include "platform/sim/timing/manual_clock.h"

namespace kova::app {
namespace {
using namespace std::chrono_literals;

TEST(ShellThreadsTest, APauseLastsItsTimeOnTheClockOrEndsWithTheThreads) {
  platform::sim::ManualClock clock;
  ShellThreads threads;

  std::atomic<bool> resumed{false};
  std::thread ran_out([&] {
    threads.pause(clock, 1s);
    resumed = true;
  });
  while (!resumed) clock.advance(10ms);  // the clock moving ends it, whenever it began
  ran_out.join();
  EXPECT_FALSE(threads.ending());

  const std::uint64_t before_the_end = clock.monotonic_ns();
  std::thread cut_short([&] { threads.pause(clock, 5s); });
  threads.end_all();
  cut_short.join();
  threads.pause(clock, 5s);  // once ended, a pause returns at once
  EXPECT_EQ(clock.monotonic_ns(), before_the_end) << "the end waited for the clock";
}

}  // namespace
}  // namespace kova::app
