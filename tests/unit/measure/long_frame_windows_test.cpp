// Long-frame boundaries, windows and the five longest frames against tables worked
// out by hand. A frequency of 1000 Hz makes one tick one millisecond.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/writer.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/stats.h"
#include "millisecond_ticks.h"

namespace kova::measure {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Stats boundary_stats(double p99, double p75, double iqr) {
  Stats stats;
  stats.p99 = p99;
  stats.p75 = p75;
  stats.iqr = iqr;
  return stats;
}

// Boundary 16 (p99 16 against 10 + 3 × 1).
const Stats kBoundary16 = boundary_stats(16, 10, 1);

LongFrameWindowSet build(const std::vector<FrameTimelinePoint>& timeline, const Stats& stats,
                         std::uint64_t frequency = kMsClock) {
  auto set = build_long_frame_windows(timeline, stats, frequency);
  EXPECT_TRUE(set.has_value()) << set.error().message;
  return set.value_or(LongFrameWindowSet{});
}

TEST(LongFrameWindows, RefusesAnEmptyTimelineBeforeAZeroFrequency) {
  const std::vector<FrameTimelinePoint> none;
  const std::vector<FrameTimelinePoint> one{{1000, 10}};
  EXPECT_EQ(build_long_frame_windows(none, kBoundary16, 0).error().message, "长帧时间线没有有效帧");
  EXPECT_EQ(build_long_frame_windows(none, kBoundary16, kMsClock).error().message,
            "长帧时间线没有有效帧");
  EXPECT_EQ(build_long_frame_windows(one, kBoundary16, 0).error().message,
            "QPC 频率无效，无法建立长帧时间窗");
}

struct BoundaryCase {
  const char* name;
  double p99, p75, iqr;
  double expected;
};

class LongFrameBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(LongFrameBoundary, IsTheLargerOfP99AndTheSpreadRule) {
  const BoundaryCase& c = GetParam();
  const auto set = build({{500, 10}}, boundary_stats(c.p99, c.p75, c.iqr));
  EXPECT_EQ(set.boundary_ms, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Stats, LongFrameBoundary,
                         ::testing::Values(BoundaryCase{"p99_wins", 20, 10, 2, 20},
                                           BoundaryCase{"spread_wins", 20, 16, 3, 25},
                                           BoundaryCase{"p99_not_a_number", kNaN, 10, 2, 16},
                                           BoundaryCase{"spread_not_a_number", 20, kNaN, 2, 20},
                                           BoundaryCase{"iqr_not_a_number", 20, 10, kNaN, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LongFrameWindows, AFrameAtTheBoundaryIsNoCandidateButListedAmongTheLongest) {
  // Origin 1000; boundary 20.
  const auto set = build({{1000, 10}, {1100, 20}, {1200, 12}}, boundary_stats(20, 10, 2));
  EXPECT_EQ(set.frame_origin_qpc, 1000u);
  EXPECT_EQ(set.candidate_count, 0u);
  EXPECT_EQ(set.incident_count, 0u);
  EXPECT_TRUE(set.incidents.empty());
  ASSERT_EQ(set.windows.size(), 3u);
  EXPECT_EQ(set.windows[0], (LongFrameEntry{1, 20, false, 100, 50, 170}));
}

TEST(LongFrameWindows, ContextsThatTouchShareAWindowAndOneTickApartDoNot) {
  // 10 MHz: 100 ms is 1,000,000 ticks. A long frame of 30 ms at 100 ms has the
  // context [50, 180]; one at 230 ms starts its context exactly at 180.
  constexpr std::uint64_t kTenMhz = 10'000'000;
  const std::vector<FrameTimelinePoint> touching{{0 + 5, 10}, {1'000'005, 30}, {2'300'005, 30}};
  const auto merged = build(touching, kBoundary16, kTenMhz);
  ASSERT_EQ(merged.incidents.size(), 1u);
  EXPECT_EQ(merged.incidents[0], (LongFrameWindow{1, 2, 100, 260, 160, 50, 310, 30, 60, false}));

  const std::vector<FrameTimelinePoint> apart{{0 + 5, 10}, {1'000'005, 30}, {2'300'006, 30}};
  const auto split = build(apart, kBoundary16, kTenMhz);
  EXPECT_EQ(split.candidate_count, 2u);
  EXPECT_EQ(split.incident_count, 2u);
  ASSERT_EQ(split.incidents.size(), 2u);
  EXPECT_EQ(split.incidents[0].start_ms, 100);
  EXPECT_EQ(split.incidents[0].frame_count, 1u);
  EXPECT_GT(split.incidents[1].context_start_ms, 180);
}

TEST(LongFrameWindows, AContextNearTheOriginStartsAtZero) {
  const auto set = build({{1000, 10}, {1020, 30}}, kBoundary16);
  ASSERT_EQ(set.incidents.size(), 1u);
  EXPECT_EQ(set.incidents[0], (LongFrameWindow{1, 1, 20, 50, 30, 0, 100, 30, 30, false}));
  EXPECT_EQ(set.windows[0], (LongFrameEntry{1, 30, true, 20, 0, 100}));
}

TEST(LongFrameWindows, EqualContextStartsOpenOnTheEarlierFrameAndAMergeKeepsTheLargerEnds) {
  // Both contexts start at 0. The 60 ms frame at 30 ms comes first in the file, but the
  // 200 ms frame at 10 ms starts earlier, so it opens the window; the later frame ends
  // (90 ms, context 140 ms) before the opener does (210 ms, context 260 ms).
  const auto set = build({{1000, 10}, {1030, 60}, {1010, 200}}, kBoundary16);
  ASSERT_EQ(set.incidents.size(), 1u);
  EXPECT_EQ(set.incidents[0], (LongFrameWindow{1, 2, 10, 210, 200, 0, 260, 200, 260, true}));
}

TEST(LongFrameWindows, AnObviousFrameMarksItsWindow) {
  // 40 ms and 55 ms frames 60 ms apart share a window; a lone 49.9 ms one is not obvious.
  const auto set = build({{1000, 10}, {2000, 40}, {2060, 55}, {5000, 49.9}}, kBoundary16);
  ASSERT_EQ(set.incidents.size(), 2u);
  EXPECT_EQ(set.incidents[0], (LongFrameWindow{1, 2, 1000, 1115, 115, 950, 1165, 55, 95, true}));
  EXPECT_EQ(set.incidents[1].max_frame_ms, 49.9);
  EXPECT_FALSE(set.incidents[1].contains_obvious_long_frame);
}

TEST(LongFrameWindows, SevenWindowsKeepTheFiveMostSevere) {
  // Written out of time order: the sweep must follow the context order, not the file.
  const std::vector<FrameTimelinePoint> timeline{
      {5000, 60},              // d: longest frame
      {1000, 10},              // origin, short
      {2000, 40}, {2050, 30},  // b: max 40 over 80 ms
      {1500, 40},              // a: max 40 over 40 ms, earlier than c
      {3500, 40},              // c
      {6000, 20},              // e: dropped
      {7000, 25},              // f: dropped
      {8000, 50},              // g
  };
  const auto set = build(timeline, kBoundary16);
  EXPECT_EQ(set.candidate_count, 8u);
  EXPECT_EQ(set.incident_count, 7u);
  ASSERT_EQ(set.incidents.size(), 5u);
  const std::vector<std::pair<double, double>> expected_start_and_max{
      {4000, 60}, {7000, 50}, {1000, 40}, {500, 40}, {2500, 40}};
  for (std::size_t i = 0; i < expected_start_and_max.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set.incidents[i].rank, i + 1);
    EXPECT_EQ(set.incidents[i].start_ms, expected_start_and_max[i].first);
    EXPECT_EQ(set.incidents[i].max_frame_ms, expected_start_and_max[i].second);
  }
  EXPECT_EQ(set.incidents[2].duration_ms, 80);
  EXPECT_EQ(set.incidents[2].frame_count, 2u);
  EXPECT_TRUE(set.incidents[1].contains_obvious_long_frame);
}

TEST(LongFrameWindows, TheLongestFramesTieOnTheEarlierTimeStamp) {
  const auto set = build({{3000, 20}, {1000, 20}, {2000, 10}}, boundary_stats(25, 10, 1));
  const std::vector<LongFrameEntry> expected{
      {1, 20, false, 0, 0, 70}, {2, 20, false, 2000, 1950, 2070}, {3, 10, false, 1000, 950, 1060}};
  EXPECT_EQ(set.windows, expected);
  EXPECT_EQ(set.candidate_count, 0u);
}

TEST(LongFrameWindows, OnlyFiveOfTheLongestFramesAreListed) {
  std::vector<FrameTimelinePoint> timeline;
  for (std::uint64_t i = 0; i < 8; ++i)
    timeline.push_back({1000 + 100 * i, 10.0 + static_cast<double>(i)});
  const auto set = build(timeline, kBoundary16);
  ASSERT_EQ(set.windows.size(), 5u);
  EXPECT_EQ(set.windows.front().frame_ms, 17);
  EXPECT_TRUE(set.windows.front().above_boundary);
  EXPECT_EQ(set.windows.back().frame_ms, 13);
  EXPECT_FALSE(set.windows[1].above_boundary);  // 16 is the boundary itself
}

TEST(LongFrameWindows, RecordsWriteTheirKeysInByteOrder) {
  const LongFrameWindow window{1, 2, 100, 260, 160, 50, 310, 30, 60.5, true};
  EXPECT_EQ(json::write_compact(encode_long_frame_window(window)),
            R"({"contains_obvious_long_frame":true,"context_end_ms":310.0,"context_start_ms":50.0,)"
            R"("duration_ms":160.0,"end_ms":260.0,"frame_count":2,"max_frame_ms":30.0,"rank":1,)"
            R"("start_ms":100.0,"total_frame_time_ms":60.5})");
  const LongFrameEntry entry{3, kNaN, false, 0.25, 0, 50.25};
  EXPECT_EQ(
      json::write_compact(encode_long_frame_entry(entry)),
      R"({"above_boundary":false,"context_end_ms":50.25,"context_start_ms":0.0,"frame_ms":null,)"
      R"("rank":3,"relative_start_ms":0.25})");
}

struct FindingsCase {
  const char* name;
  SlowestFrameMetrics slowest;
  std::uint64_t incident_count;
  const char* expected;
};

class LongFrameFindings : public ::testing::TestWithParam<FindingsCase> {};

TEST_P(LongFrameFindings, NamesTheDirectionOfTheSlowestFrame) {
  const FindingsCase& c = GetParam();
  EXPECT_EQ(describe_long_frame_findings(c.slowest, c.incident_count), c.expected);
}

SlowestFrameMetrics cpu(double frame, double busy, double wait) {
  return {frame, busy, wait, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}
SlowestFrameMetrics gpu(double busy, double wait) {
  return {50, std::nullopt, std::nullopt, busy, wait, std::nullopt, std::nullopt};
}
SlowestFrameMetrics display(double latency) {
  return {50, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, latency};
}

constexpr const char* kUndecided = "阶段数据不足以确定方向";
constexpr const char* kNoMetrics = "未获得可用阶段指标";

INSTANTIATE_TEST_SUITE_P(
    Rules, LongFrameFindings,
    ::testing::Values(
        FindingsCase{"below_50_with_incidents", cpu(49.9, 2, 3), 3,
                     "已发现 3 次相对异常事件；未出现 ≥50 ms 明显长帧"},
        FindingsCase{"below_50_without_incidents", cpu(49.9, 2, 3), 0,
                     "本轮未发现统计异常事件或 ≥50 ms 明显长帧"},
        FindingsCase{"cpu_wait_above_1_25_busy", cpu(50, 2, 3), 0, "CPU 等待相关"},
        FindingsCase{"cpu_wait_at_1_25_busy", cpu(50, 2, 2.5), 0, kUndecided},
        FindingsCase{"cpu_wait_not_above_1", cpu(50, 0.1, 1.0), 0, kUndecided},
        FindingsCase{
            "cpu_before_gpu", {50, 2, 3, 5, 1, std::nullopt, std::nullopt}, 0, "CPU 等待相关"},
        FindingsCase{"gpu_busy_above_1_25_wait", gpu(2.6, 2), 0, "GPU 工作相关"},
        FindingsCase{"gpu_busy_at_1_25_wait", gpu(2.5, 2), 0, kNoMetrics},
        FindingsCase{"gpu_busy_not_above_1", gpu(1.0, 0.1), 0, kNoMetrics},
        FindingsCase{"gpu_wait_above_1_25_busy", gpu(2, 3), 0, "GPU 等待相关"},
        FindingsCase{"gpu_wait_not_above_1", gpu(0.5, 1.0), 0, kNoMetrics},
        FindingsCase{"display_above_half", display(25.1), 0, "显示链路相关"},
        FindingsCase{"display_at_half", display(25), 0, kUndecided},
        FindingsCase{"gpu_time_only",
                     {50, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4, std::nullopt},
                     0,
                     kUndecided},
        FindingsCase{"nothing", {50}, 2, kNoMetrics}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::measure
