// Sleep(1) overshoot as the simulated machine's timer ticks decide it.
#include <gtest/gtest.h>

#include "measure/timer/sleep_sampling.h"
#include "timer_test_fixture.h"

namespace kova::testing {
namespace {

class SleepStatisticsTest : public TimerTest {};

TEST_F(SleepStatisticsTest, SampleCountMustLieIn32To500) {
  for (const auto& [count, ok] : std::vector<std::pair<std::uint64_t, bool>>{
           {31, false}, {32, true}, {500, true}, {501, false}}) {
    auto stats = measure::measure_sleep_statistics(platform().timing, count);
    EXPECT_EQ(stats.has_value(), ok) << count;
    if (stats)
      EXPECT_EQ(stats->count, count);
    else
      EXPECT_EQ(stats.error().message, "Sleep 样本数必须在 32..=500") << count;
  }
  faults().fail_next("QueryPerformanceFrequency", 1);
  auto no_counter = measure::measure_sleep_statistics(platform().timing, 32);
  ASSERT_FALSE(no_counter);
  EXPECT_EQ(no_counter.error().message, "QueryPerformanceFrequency 失败");
}

// Without any request Sleep(1) waits for the next 15.625 ms tick; with 0.5 ms in force
// it overshoots by at most one tick plus the wake jitter.
TEST_F(SleepStatisticsTest, OvershootFollowsTheResolutionInForce) {
  auto coarse = measure::measure_sleep_statistics(platform().timing, 64);
  ASSERT_TRUE(coarse);
  EXPECT_GT(coarse->median, 14.0);
  EXPECT_EQ(coarse->over_threshold, 64u);

  const std::uint32_t other = machine().start_process({0, 0, "game.exe", "C:\\Games\\game.exe"});
  host().ntdll_timer().outside_request(other, 5000);
  auto fine = measure::measure_sleep_statistics(platform().timing, 64);
  ASSERT_TRUE(fine);
  EXPECT_GE(fine->min, 0.0);
  EXPECT_LE(fine->max, 0.5 + 0.03 + 1e-9);
}

TEST_F(SleepStatisticsTest, GapsAreSleptBetweenSamplesAndTheWarmUpIsDropped) {
  const std::uint64_t start = clock_.monotonic_ns();
  const auto samples = measure::sample_sleep_qpc(platform().timing, 4, 10'000'000, 25);
  EXPECT_EQ(samples.size(), 4u);
  // Five Sleep(1) calls and four gaps of at least 25 ms.
  EXPECT_GE(clock_.monotonic_ns() - start, 4 * 25'000'000ULL + 5 * 1'000'000ULL);
}

}  // namespace
}  // namespace kova::testing
