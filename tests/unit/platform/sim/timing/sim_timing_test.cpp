// Sleep and the performance counter of the simulated machine.
#include <gtest/gtest.h>

#include "platform/sim/machine/machine_state.h"
#include "platform/sim/timing/sim_timing.h"
#include "support/sim_test.h"

namespace kova::testing {
namespace {

using platform::sim::SimPerformanceTiming;

TEST(SimSleep, WakesAtTheFirstTickAtLeastTheAskedTimeLater) {
  struct Case {
    std::uint64_t now_ns;
    std::uint32_t ms;
    std::uint32_t resolution;
    std::uint64_t expected_ns;
  };
  for (const Case& c : std::vector<Case>{
           {0, 1, 5000, 1'000'000},              // on a tick, 1 ms is two 0.5 ms ticks
           {100'000, 1, 5000, 1'400'000},        // due at 1.1 ms, woken at 1.5 ms
           {0, 1, 156250, 15'625'000},           // the default tick
           {15'625'000, 1, 156250, 15'625'000},  // one tick later, the same wait
           {1'000'000, 25, 10000, 25'000'000},   // whole ticks
           {300'000, 1, 5100, 1'230'000}}) {     // ticks every 0.51 ms: due 1.3, woken 1.53
    EXPECT_EQ(SimPerformanceTiming::until_wake_ns(c.now_ns, c.ms, c.resolution), c.expected_ns)
        << c.now_ns << " " << c.ms << " " << c.resolution;
  }
}

class SimTimingTest : public SimTest {};

TEST_F(SimTimingTest, TheCounterRunsWithTheClockAndSleepFollowsTheResolutionInForce) {
  auto& timing = platform().timing;
  EXPECT_EQ(timing.query_performance_frequency(), 10'000'000);
  const auto t0 = timing.query_performance_counter();
  ASSERT_TRUE(t0);
  timing.sleep(1);
  const std::int64_t default_wait = *timing.query_performance_counter() - *t0;
  EXPECT_GE(default_wait, 10'000);         // at least the asked millisecond
  EXPECT_LE(default_wait, 156'250 + 300);  // at most one default tick and the jitter

  const std::uint32_t other = machine().start_process({0, 0, "game.exe", "C:\\Games\\game.exe"});
  host().ntdll_timer().outside_request(other, 5000);
  const auto t1 = *timing.query_performance_counter();
  timing.sleep(1);
  const std::int64_t fine_wait = *timing.query_performance_counter() - t1;
  EXPECT_GE(fine_wait, 10'000);
  EXPECT_LE(fine_wait, 15'000 + 300);

  const auto before_zero = *timing.query_performance_counter();
  timing.sleep(0);
  EXPECT_EQ(*timing.query_performance_counter(), before_zero);

  faults().fail_next("QueryPerformanceCounter", platform::win32::kInvalidParameter);
  EXPECT_FALSE(timing.query_performance_counter());
}

TEST_F(SimTimingTest, HighResolutionTimersWakeAtTheirDueTimeNotOnATick) {
  auto& timers = platform().waitable_timers;
  auto& timing = platform().timing;
  auto timer = timers.create_timer(platform::kCreateWaitableTimerHighResolution, platform::kTimerAllAccess);
  ASSERT_TRUE(timer);
  const auto t0 = *timing.query_performance_counter();
  ASSERT_TRUE(timers.set_relative(*timer, 10'000));
  ASSERT_TRUE(timers.wait(*timer));
  const std::int64_t waited = *timing.query_performance_counter() - t0;
  EXPECT_GE(waited, 10'000);
  EXPECT_LE(waited, 10'000 + 300);  // the due time and the jitter, not the 15.6-ms tick
  EXPECT_TRUE(timers.close(*timer));
  EXPECT_FALSE(timers.close(*timer));

  faults().fail_next("CreateWaitableTimerExW", platform::win32::kInvalidParameter);
  EXPECT_FALSE(timers.create_timer(platform::kCreateWaitableTimerHighResolution, platform::kTimerAllAccess));
}

TEST_F(SimTimingTest, APinnedThreadRunsAtItsCpuSetsPace) {
  machine().mutate(platform::sim::MachineArea::processors, [](platform::sim::MachineState& s) {
    s.cpu_sets[1].relative_speed = 0.5;
    s.cpu_sets[1].extra_wake_latency = 30'000;
  });
  auto& timing = platform().timing;
  const std::uint32_t slow[] = {257};
  ASSERT_TRUE(platform().cpu_sets.set_current_thread_selected_cpu_sets(slow));
  const auto a = *timing.query_performance_counter();
  const auto b = *timing.query_performance_counter();
  EXPECT_EQ(b - a, 1000);  // 100 µs a read at half speed
  auto timer = *platform().waitable_timers.create_timer(platform::kCreateWaitableTimerHighResolution,
                                                        platform::kTimerAllAccess);
  ASSERT_TRUE(platform().waitable_timers.set_relative(timer, 10'000));
  ASSERT_TRUE(platform().waitable_timers.wait(timer));
  EXPECT_GE(*timing.query_performance_counter() - b, 1000 + 10'000 + 30'000);
  // The thread's selection reads back on the machine; an id it lacks is refused.
  const std::uint32_t missing[] = {999};
  EXPECT_EQ(platform().cpu_sets.set_current_thread_selected_cpu_sets(missing).error().code,
            platform::win32::kInvalidParameter);

  EXPECT_EQ(platform().environment.get_var("NUMBER_OF_PROCESSORS"), "16");
  EXPECT_EQ(platform().environment.get_var("PROCESSOR_ARCHITECTURE"), "AMD64");
  EXPECT_TRUE(platform().environment.get_var("PROCESSOR_IDENTIFIER").has_value());
}

}  // namespace
}  // namespace kova::testing
