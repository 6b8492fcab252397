// The before/after timer experiment on the simulated machine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measure/timer_experiment.h"
#include "timer_test_fixture.h"
#include "tweaks/measured/timer_resolution.h"

namespace kova::testing {
namespace {

using measure::Stats;

class TimerExperimentTest : public TimerTest {
 protected:
  void own(std::uint32_t value) {
    ASSERT_TRUE(tweaks::replace_timer_request(platform(), context().state.timer, true, value));
  }
};

TEST_F(TimerExperimentTest, RoundsOtherThanOneOrThreeAreRefusedBeforeTheGuard) {
  auto held = tweaks::begin_timer_operation(context().state.timer, "启用");
  ASSERT_TRUE(held);
  for (const std::uint8_t rounds : {0, 2, 4}) {
    auto r = measure::run_timer_experiment(context(), 0.5, rounds);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "测试轮数只支持 1 或 3") << int(rounds);
  }
  auto busy = measure::run_timer_experiment(context(), 0.5, 1);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "已有计时器操作正在运行，暂时不能运行前后测试");
}

TEST_F(TimerExperimentTest, OneRoundWithTheRequestAlreadyOwned) {
  own(5000);
  auto r = measure::run_timer_experiment(context(), 0.5, 1);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->rounds, 1);
  EXPECT_EQ(r->warning, measure::kOneRoundWarning);
  ASSERT_EQ(r->before.round_medians_ms.size(), 1u);
  EXPECT_EQ(r->before.median_delta_ms, r->before.round_medians_ms[0]);
  EXPECT_GT(r->before.median_delta_ms, 14.0);  // the default 15.625 ms tick
  EXPECT_LT(r->after.median_delta_ms, 0.6);
  EXPECT_DOUBLE_EQ(r->median_improvement_ms, r->before.median_delta_ms - r->after.median_delta_ms);
  EXPECT_TRUE(r->statistically_clear);
  EXPECT_FALSE(r->external_pressure);
  EXPECT_TRUE(r->restored);
  EXPECT_EQ(host().ntdll_timer().request_of(self()), 5000u);
  EXPECT_EQ((tweaks::OwnedTimerSnapshot{true, 5000}),
            tweaks::read_owned_timer_request(context().state.timer));
}

TEST_F(TimerExperimentTest, ThreeRoundsUnderAnotherProcessesRequest) {
  const std::uint32_t other = machine().start_process({0, 0, "game.exe", "C:\\Games\\game.exe"});
  host().ntdll_timer().outside_request(other, 5000);
  auto r = measure::run_timer_experiment(context(), 0.5, 3);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->external_pressure);
  EXPECT_EQ(r->warning, std::nullopt);
  EXPECT_EQ(r->after.round_medians_ms.size(), 3u);
  // Nothing was owned before, so nothing is owned after.
  EXPECT_EQ(host().ntdll_timer().request_of(self()), std::nullopt);
  EXPECT_FALSE(tweaks::read_owned_timer_request(context().state.timer).owned);
}

TEST_F(TimerExperimentTest, ATargetOutsideTheRangeFailsAfterTheFirstBeforeAndPutsTheRequestBack) {
  own(10000);
  const std::uint64_t start = clock_.monotonic_ns();
  auto r = measure::run_timer_experiment(context(), 0.1, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "计时器参数必须在 0.5000–15.6250 ms 范围内");
  EXPECT_GE(clock_.monotonic_ns() - start,
            250'000'000ULL + 80 * 1'000'000ULL);  // one "before" measured
  EXPECT_EQ(host().ntdll_timer().request_of(self()), 10000u);
  EXPECT_TRUE(tweaks::begin_timer_operation(context().state.timer, "启用"))
      << "the guard is released";
}

TEST_F(TimerExperimentTest, AFailedRestoreIsTheAnswer) {
  own(10000);
  // Per round a release and a request; the restore releases the experiment's request
  // and then fails to request the earlier value again.
  faults().fail_next("NtSetTimerResolution", 0xC0000022, 7);
  auto r = measure::run_timer_experiment(context(), 0.5, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "NtSetTimerResolution 失败: 0xC0000022");
}

TEST_F(TimerExperimentTest, TheWorkerMeasuresAtHighestAndGetsItsOwnPriorityBack) {
  namespace priority = platform::priority;
  struct Case {
    const char* what;
    std::optional<std::uint32_t> failing_set;  // which SetThreadPriority call fails
    int after;
  };
  const Case cases[] = {
      {"both calls pass", std::nullopt, priority::kThreadBelowNormal},
      {"the raise fails", 0, priority::kThreadBelowNormal},
      // A failed restore is ignored too, and shows the priority the rounds ran at.
      {"the restore fails", 1, priority::kThreadHighest},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform().priorities.set_current_thread_priority(priority::kThreadBelowNormal));
    if (c.failing_set) faults().fail_next("SetThreadPriority", platform::win32::kAccessDenied, *c.failing_set);
    auto r = measure::run_timer_experiment(context(), 0.5, 1);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(platform().priorities.current_thread_priority().value_or(-99), c.after) << c.what;
  }
}

TEST_F(TimerExperimentTest, ExternalPressureCountsASystemUpToOneHundredUnitsCoarserThanTheTarget) {
  const std::uint32_t other = machine().start_process({0, 0, "game.exe", "C:\\Games\\game.exe"});
  struct Case {
    std::uint32_t system;  // the resolution another process holds, 100-ns units
    bool pressure;
  };
  for (const Case& c : {Case{5000, true}, Case{6000, true}, Case{6100, true}, Case{6101, false}}) {
    host().ntdll_timer().outside_request(other, c.system);
    auto r = measure::run_timer_experiment(context(), 0.6, 1);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->external_pressure, c.pressure) << c.system;
  }
}

Stats round(double median, double p99, double max, double iqr) {
  Stats s;
  s.count = 80;
  s.median = median;
  s.p99 = p99;
  s.max = max;
  s.iqr = iqr;
  return s;
}

TEST(TimerExperimentPhase, FoldsTheRoundsStatistics) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto three = measure::summarize_experiment_phase(
      {round(3, 30, 5, 0.3), round(1, 10, nan, 0.1), round(2, 20, 7, 0.2)});
  EXPECT_EQ(three.round_medians_ms, (std::vector<double>{3, 1, 2}));
  EXPECT_EQ(three.median_delta_ms, 2);
  EXPECT_EQ(three.p99_delta_ms, 20);
  EXPECT_EQ(three.max_delta_ms, 7);
  EXPECT_EQ(three.iqr_ms, 0.2);

  const auto one = measure::summarize_experiment_phase({round(-0.2, -0.1, -0.05, 0.01)});
  EXPECT_EQ(one.median_delta_ms, -0.2);
  EXPECT_EQ(one.max_delta_ms, 0) << "the largest maximum starts from 0";
  EXPECT_EQ(measure::median_of({4, 1, 3, 2}), 2.5);
}

TEST(TimerExperimentPhase, ClearOnlyBeyondTheLargerSpread) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double improvement, before_iqr, after_iqr;
    bool clear;
  };
  for (const Case& c :
       std::vector<Case>{{0.9, 0.1, 0.1, true},
                         {0.9, 2.0, 2.0, false},
                         {-0.9, 0.1, 0.2, true},
                         {0.25, 0.25, 0.1, false},  // exactly the spread is not enough
                         {0.001, 0.0, 0.0, false},
                         {0.9, nan, 0.1, true},
                         {nan, 0.1, 0.1, false}})
    EXPECT_EQ(measure::improvement_is_clear(c.improvement, c.before_iqr, c.after_iqr), c.clear)
        << c.improvement << " " << c.before_iqr << " " << c.after_iqr;
}

}  // namespace
}  // namespace kova::testing
