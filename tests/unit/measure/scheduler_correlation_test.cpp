// Ready-Wait of the game's threads against long-frame windows, worked out by hand.
// The clock runs at 1000 Hz from origin 1000, so tick 1000 + t is t ms on the frame
// timeline.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/writer.h"
#include "measure/longframe/frame_clock.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/longframe/scheduler_correlation.h"
#include "measure/trace/cpu_scheduling.h"
#include "millisecond_ticks.h"

namespace kova::measure {
namespace {

// Intervals carry their reason as a byte, so the enum values are cast once here and passed through
// at() unchanged.
constexpr auto kWoken = static_cast<std::uint8_t>(SchedulingReason::woken);
constexpr auto kPreempted = static_cast<std::uint8_t>(SchedulingReason::preempted);
constexpr auto kNone = static_cast<std::uint8_t>(SchedulingReason::none);

// Sets only the fields these tests read and does not check their order, so a reversed window such
// as [200, 100] can be built on purpose.
LongFrameWindow scheduler_window(std::uint64_t rank, double start_ms, double end_ms) {
  LongFrameWindow window;
  window.rank = rank;
  window.context_start_ms = start_ms;
  window.context_end_ms = end_ms;
  return window;
}

// Shifts millisecond offsets onto the clock's ticks; at 1000 Hz one tick is one millisecond, so no
// scaling is needed. The origin is made signed first, so an offset before it stays a plain
// subtraction: -100 becomes tick 900. Start and end are not put in order, which lets a backwards
// interval through.
SchedulingInterval at(std::int64_t start_ms, std::int64_t end_ms, std::uint32_t thread,
                      std::uint8_t reason) {
  return {static_cast<std::int64_t>(kOrigin) + start_ms,
          static_cast<std::int64_t>(kOrigin) + end_ms, thread, reason};
}

// Ready waits around the window [100, 200]: two that only touch it, one longer than
// it, one thread waiting twice, one without a reason and one running backwards.
// Their positive lengths sum to 517 ms.
CpuSchedulingTimeline contended_timeline() {
  CpuSchedulingTimeline timeline;
  // The whole lengths are 50 + 50 + 10 + 400 + 5 + 2 = 517; the backwards wait adds nothing rather
  // than taking 10 away. The comments on the entries give what each one adds inside [100, 200].
  timeline.ready_waits = {
      at(50, 100, 1, kWoken),       // touches the start
      at(200, 250, 1, kWoken),      // touches the end
      at(120, 130, 2, kPreempted),  // 10
      at(0, 400, 3, kWoken),        // clipped to 100
      at(150, 155, 2, kWoken),      // 5, the same thread again
      at(160, 162, 4, kNone),       // 2, in neither reason count
      at(180, 170, 5, kWoken),      // backwards: nothing
  };
  // Inside [100, 200] these give 10 ms (100 to 110), 10 ms (190 to 200) and nothing, 20 ms in all.
  timeline.running_spans = {at(90, 110, 2, kNone), at(190, 300, 3, kNone), at(300, 400, 3, kNone)};
  // The counters are given, not derived from the lists: nine ready events stand beside seven
  // waits. Their values all differ, so a report that mixes two of them up fails.
  timeline.ready_events = 9;
  timeline.context_switches = 12;
  timeline.game_threads_seen = 5;
  timeline.ready_open_at_stop = 1;
  return timeline;
}

TEST(SchedulerCorrelation, SumsTheOverlapsOfReadyWaitsWithTheWindow) {
  const std::vector<LongFrameWindow> windows{scheduler_window(1, 100, 200)};
  // 517 ms of Ready-Wait over 1034 ms is a baseline of 500 ms per second.
  const auto report =
      cpu_scheduling_timeline(contended_timeline(), 1034, kOrigin, kMsClock, windows);

  EXPECT_EQ(report.status, "CPU 调度时间线可用");
  EXPECT_EQ(report.target_thread_count, 5u);
  EXPECT_EQ(report.ready_event_count, 9u);
  EXPECT_EQ(report.target_switch_in_count, 12u);
  EXPECT_EQ(report.open_ready_threads, 1u);
  EXPECT_EQ(report.total_ready_wait_ms, 517);
  EXPECT_EQ(report.baseline_ready_wait_ms_per_second, 500);
  EXPECT_TRUE(report.unavailable_reasons.empty());
  ASSERT_EQ(report.incident_correlations.size(), 1u);

  const SchedulerIncidentCorrelation& row = report.incident_correlations[0];
  EXPECT_EQ(row.incident_rank, 1u);
  EXPECT_EQ(row.context_duration_ms, 100);
  // Clipped to the window the waits give 10 + 100 + 5 + 2 = 117. The longest is taken after
  // clipping too: 100, not the 400 of the whole wait.
  EXPECT_EQ(row.ready_wait_ms, 117);
  EXPECT_EQ(row.max_ready_wait_ms, 100);
  EXPECT_EQ(row.running_ms, 20);
  // Only waits that overlap the window for some time count, so the two touching ones and the
  // backwards one drop out and four remain. One of these is preempted and two are woken; the one
  // without a reason appears only in the total. Threads 2, 3 and 4 are affected, thread 2 counted
  // once for its two waits.
  EXPECT_EQ(row.ready_wait_events, 4u);
  EXPECT_EQ(row.preempted_wait_events, 1u);
  EXPECT_EQ(row.wake_wait_events, 2u);
  EXPECT_EQ(row.affected_threads, 3u);
  // 117 ms within a 100 ms window is 1170 ms per second. Waits of several threads add up, so the
  // rate may pass 1000. Divided by the baseline of 500 it gives the ratio 2.34.
  EXPECT_EQ(row.ready_wait_ms_per_second, 1170);
  ASSERT_TRUE(row.ready_wait_density_ratio.has_value());
  EXPECT_DOUBLE_EQ(*row.ready_wait_density_ratio, 2.34);
}

TEST(SchedulerCorrelation, RowsFollowTheWindowOrderAndTimesBeforeTheOriginAreNegative) {
  // A wait from 100 ms before the origin to 20 ms after it meets [0, 50] for 20 ms.
  CpuSchedulingTimeline timeline;
  // A timeline without a switch-in is reported as unavailable, so a count above zero is needed to
  // get any rows.
  timeline.context_switches = 1;
  timeline.ready_waits = {at(-100, 20, 7, kPreempted)};
  // Rank 2 comes first and also lies later in time, so sorting the rows by rank or by start would
  // break the expectations below.
  const std::vector<LongFrameWindow> windows{scheduler_window(2, 1000, 1100), scheduler_window(1, 0, 50)};
  const auto report = cpu_scheduling_timeline(timeline, 1200, kOrigin, kMsClock, windows);
  ASSERT_EQ(report.incident_correlations.size(), 2u);
  EXPECT_EQ(report.incident_correlations[0].incident_rank, 2u);
  EXPECT_EQ(report.incident_correlations[0].ready_wait_events, 0u);
  // The wait makes the baseline positive, so a window that no wait meets has a ratio of 0. That
  // differs from having no ratio, which is the answer when the baseline itself is zero.
  ASSERT_TRUE(report.incident_correlations[0].ready_wait_density_ratio.has_value());
  EXPECT_EQ(*report.incident_correlations[0].ready_wait_density_ratio, 0);
  EXPECT_EQ(report.incident_correlations[1].incident_rank, 1u);
  EXPECT_EQ(report.incident_correlations[1].ready_wait_ms, 20);
}

TEST(SchedulerCorrelation, NoReadyWaitGivesAZeroBaselineAndNoRatios) {
  CpuSchedulingTimeline timeline;
  timeline.context_switches = 3;
  // Running time alone keeps the report available: the span covers the whole window, 100 ms, while
  // every Ready-Wait figure stays zero. A ratio would divide by the zero baseline, so it is left
  // empty.
  timeline.running_spans = {at(0, 500, 1, kNone)};
  const std::vector<LongFrameWindow> windows{scheduler_window(1, 100, 200)};
  const auto report = cpu_scheduling_timeline(timeline, 1000, kOrigin, kMsClock, windows);
  EXPECT_EQ(report.status, "CPU 调度时间线可用");
  EXPECT_EQ(report.total_ready_wait_ms, 0);
  EXPECT_EQ(report.baseline_ready_wait_ms_per_second, 0);
  ASSERT_EQ(report.incident_correlations.size(), 1u);
  EXPECT_EQ(report.incident_correlations[0].running_ms, 100);
  EXPECT_EQ(report.incident_correlations[0].ready_wait_ms_per_second, 0);
  EXPECT_FALSE(report.incident_correlations[0].ready_wait_density_ratio.has_value());
}

TEST(SchedulerCorrelation, AWindowWithoutLengthCountsNothing) {
  const CpuSchedulingTimeline timeline = contended_timeline();
  // One window is a single instant, the other runs backwards. Instant 150 lies inside the wait
  // from 0 to 400, so the zeros come from the window's missing length and not from a lack of
  // waits.
  for (const LongFrameWindow& window : {scheduler_window(3, 150, 150), scheduler_window(4, 200, 100)}) {
    SCOPED_TRACE(window.rank);
    // The baseline of 500 is handed in directly, so the ratio cannot be missing for want of a
    // baseline.
    const auto row = summarize_ready_wait(timeline, kOrigin, kMsClock, 500, window);
    EXPECT_EQ(row.incident_rank, window.rank);
    // The length is reported as it is, even negative: -100 for the window from 200 to 100.
    EXPECT_EQ(row.context_duration_ms, window.context_end_ms - window.context_start_ms);
    EXPECT_EQ(row.ready_wait_ms, 0);
    EXPECT_EQ(row.ready_wait_events, 0u);
    EXPECT_EQ(row.affected_threads, 0u);
    EXPECT_EQ(row.running_ms, 0);
    EXPECT_EQ(row.ready_wait_ms_per_second, 0);
    EXPECT_FALSE(row.ready_wait_density_ratio.has_value());
  }
}

TEST(SchedulerCorrelation, AnEmptyWindowListStillGivesTheBaseline) {
  // The baseline comes from the whole timeline and its duration, so it needs no window: 517 ms
  // over 1034 ms is again 500 per second.
  const auto report = cpu_scheduling_timeline(contended_timeline(), 1034, kOrigin, kMsClock, {});
  EXPECT_EQ(report.status, "CPU 调度时间线可用");
  EXPECT_EQ(report.baseline_ready_wait_ms_per_second, 500);
  EXPECT_TRUE(report.incident_correlations.empty());
}

// One input that makes the report unavailable, with the single reason expected for it. Each field
// but the name and the reason replaces a value that would otherwise be usable.
struct SchedulerUnavailableCase {
  const char* name;
  double duration_ms;
  std::uint64_t origin;
  std::uint64_t frequency;
  std::uint64_t context_switches;
  const char* reason;
};

class SchedulerUnavailable : public ::testing::TestWithParam<SchedulerUnavailableCase> {};

TEST_P(SchedulerUnavailable, VoidsEveryNumberAndGivesTheReason) {
  const SchedulerUnavailableCase& c = GetParam();
  // The waits and the window would give a full report, so any number that survives the refusal
  // shows up in the comparison.
  CpuSchedulingTimeline timeline = contended_timeline();
  timeline.context_switches = c.context_switches;
  const std::vector<LongFrameWindow> windows{scheduler_window(1, 100, 200)};
  const auto report =
      cpu_scheduling_timeline(timeline, c.duration_ms, c.origin, c.frequency, windows);
  // Everything but the status and the reason keeps its default, and the reports are compared
  // whole. The helper must build the same report from the reason alone.
  SchedulerCorrelationReport expected;
  expected.status = "证据不足";
  expected.unavailable_reasons = {c.reason};
  EXPECT_EQ(report, expected);
  EXPECT_EQ(scheduler_unavailable(c.reason), expected);
}

constexpr const char* kSchedulerNotAligned = "CPU 调度时间线与帧时间线无法对齐";
constexpr const char* kNoSwitchIn = "采集期间未观察到目标游戏线程切入 CPU，无法计算 Ready-Wait";

// An origin or frequency of zero counts as missing. NaN needs its own case because every ordered
// comparison with it is false, so a plain test for "zero or less" would let it pass.
// alignment_before_switches fails on both grounds and must give only the alignment reason.
INSTANTIATE_TEST_SUITE_P(
    Timelines, SchedulerUnavailable,
    ::testing::Values(
        SchedulerUnavailableCase{"zero_duration", 0, kOrigin, kMsClock, 12, kSchedulerNotAligned},
        SchedulerUnavailableCase{"negative_duration", -5, kOrigin, kMsClock, 12, kSchedulerNotAligned},
        SchedulerUnavailableCase{"duration_not_a_number", std::numeric_limits<double>::quiet_NaN(), kOrigin,
                        kMsClock, 12, kSchedulerNotAligned},
        SchedulerUnavailableCase{"no_origin", 1000, 0, kMsClock, 12, kSchedulerNotAligned},
        SchedulerUnavailableCase{"no_frequency", 1000, kOrigin, 0, 12, kSchedulerNotAligned},
        SchedulerUnavailableCase{"alignment_before_switches", 0, kOrigin, kMsClock, 0, kSchedulerNotAligned},
        SchedulerUnavailableCase{"no_switch_in", 1000, kOrigin, kMsClock, 0, kNoSwitchIn}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SchedulerCorrelation, WritesKeysInByteOrderWithANullRatio) {
  SchedulerCorrelationReport report = scheduler_unavailable("x");
  // The row is filled by position, so the order of the struct's fields matters here: 1.5 ms of
  // waiting in 100 ms is the 15 per second near the end, and the last value is the empty ratio.
  report.incident_correlations.push_back({2, 100, 1.5, 1.5, 3, 1, 1, 0, 1, 15, std::nullopt});
  // Millisecond values keep a decimal point even when whole (100.0) while counts are plain
  // integers, and the empty ratio is written as null instead of being left out.
  EXPECT_EQ(
      json::write_compact(encode_scheduler_correlation(report)),
      R"({"baseline_ready_wait_ms_per_second":0.0,"incident_correlations":[{"affected_threads":1,)"
      R"("context_duration_ms":100.0,"incident_rank":2,"max_ready_wait_ms":1.5,"preempted_wait_events":1,)"
      R"("ready_wait_density_ratio":null,"ready_wait_events":1,"ready_wait_ms":1.5,)"
      R"("ready_wait_ms_per_second":15.0,"running_ms":3.0,"wake_wait_events":0}],"open_ready_threads":0,)"
      R"("ready_event_count":0,"status":"证据不足","target_switch_in_count":0,"target_thread_count":0,)"
      R"("total_ready_wait_ms":0.0,"unavailable_reasons":["x"]})");
}

struct ClockCase {
  std::int64_t qpc;
  std::uint64_t origin;
  std::uint64_t frequency;
  double expected_ms;
};

TEST(FrameClock, TicksBecomeSignedMillisecondsAfterTheOrigin) {
  // A tick before the origin must give a negative time, not an unsigned wrap: 900 - 1000 is -100
  // ms. In the last case the ticks lie 999 apart just below 2^63, where neighbouring doubles are
  // 1024 apart, so the difference has to be taken in integers before it becomes a double.
  const std::vector<ClockCase> cases{
      {1000, 1000, 1000, 0},
      {900, 1000, 1000, -100},
      {10'000'001, 10'000'000, 10'000'000, 0.0001},
      {0, 10'000'000, 10'000'000, -1000},
      {std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::uint64_t>::max() / 2 - 999, 1000, 999},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.qpc);
    EXPECT_DOUBLE_EQ(qpc_to_frame_ms(c.qpc, c.origin, c.frequency), c.expected_ms);
  }
}

}  // namespace
}  // namespace kova::measure
