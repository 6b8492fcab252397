// The mouse report from counter stamps, against figures worked out by hand. The
// counter runs at 4000 Hz here, so one tick is exactly 0.25 ms and every interval
// below is exact in binary.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "measure/mouse/mouse_rate_report.h"

namespace kova::measure {
namespace {

constexpr std::int64_t kFrequency = 4000;

struct Expected {
  std::uint64_t samples;
  double polling_hz;
  double theoretical_hz;
  double above_1000hz_pct;
  double median;
  std::uint64_t over_threshold;
};

struct ReportCase {
  const char* name;
  std::vector<std::int64_t> stamps;
  std::int64_t frequency;
  std::optional<Expected> report;  // nullopt: the measurement fails with `error`
  std::string error;
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

class MouseReportTable : public ::testing::TestWithParam<ReportCase> {};

TEST_P(MouseReportTable, GivesTheHandComputedFigures) {
  const ReportCase& c = GetParam();
  const auto report = build_mouse_rate_report(c.stamps, c.frequency);
  if (!c.report) {
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, c.error);
    return;
  }
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->samples, c.report->samples);
  EXPECT_EQ(report->interval_stats.count, c.report->samples);
  EXPECT_DOUBLE_EQ(report->polling_hz, c.report->polling_hz);
  EXPECT_DOUBLE_EQ(report->theoretical_hz, c.report->theoretical_hz);
  EXPECT_DOUBLE_EQ(report->above_1000hz_pct, c.report->above_1000hz_pct);
  EXPECT_EQ(report->interval_stats.median, c.report->median);
  EXPECT_EQ(report->interval_stats.over_threshold, c.report->over_threshold);
  EXPECT_EQ(report->interval_stats.threshold, 1.5);
}

// `count` stamps `step` ticks apart from 0.
std::vector<std::int64_t> evenly(int count, std::int64_t step) {
  std::vector<std::int64_t> v;
  for (int i = 0; i < count; ++i) v.push_back(i * step);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, MouseReportTable,
    ::testing::Values(
        ReportCase{"NineStampsAreTooFew", evenly(9, 4), kFrequency, std::nullopt,
                   "样本不足(9),请移动鼠标"},
        ReportCase{"NoStampsAreTooFew", {}, kFrequency, std::nullopt, "样本不足(0),请移动鼠标"},
        // Ten stamps 1.0 ms apart: nine intervals, none of them under 1.0 ms.
        ReportCase{"TenStampsOneMillisecondApart", evenly(10, 4), kFrequency,
                   Expected{9, 1000.0, 1000.0, 0.0, 1.0, 0}, ""},
        // Pairs of equal stamps: the zero intervals between them are dropped.
        ReportCase{"EqualStampsGiveNoInterval",
                   {0, 0, 4, 4, 8, 8, 12, 12, 16, 16},
                   kFrequency,
                   Expected{4, 1000.0, 1000.0, 0.0, 1.0, 0},
                   ""},
        // 0.5 ms reports around a pause of exactly 50 ms, which is dropped.
        ReportCase{"FiftyMillisecondsExactlyIsAPause",
                   {0, 2, 4, 6, 8, 208, 210, 212, 214, 216},
                   kFrequency,
                   Expected{8, 2000.0, 2000.0, 100.0, 0.5, 0},
                   ""},
        // Just under 50 ms (49.75) still counts as an interval.
        ReportCase{"JustUnderFiftyMillisecondsIsKept",
                   {0, 2, 4, 6, 8, 207, 209, 211, 213, 215},
                   kFrequency,
                   Expected{9, 9000.0 / 53.75, 2000.0, 800.0 / 9.0, 0.5, 1},
                   ""},
        // Received out of order; intervals 0.5, 1, 1.5, 0.5, 1, 1.75, 0.5, 1, 1.5 ms
        // (sum 9.25): median 1.0, three under 1.0 ms, one over the 1.5 ms threshold.
        ReportCase{"UnsortedStampsMixedIntervals",
                   {37, 0, 25, 2, 14, 6, 31, 12, 27, 18},
                   kFrequency,
                   Expected{9, 9000.0 / 9.25, 1000.0, 100.0 / 3.0, 1.0, 1},
                   ""},
        ReportCase{"CounterFrequencyUnknown", evenly(10, 4), 0, std::nullopt, "无法计算统计量"},
        ReportCase{"EveryIntervalAPause", evenly(10, 200), kFrequency, std::nullopt,
                   "无法计算统计量"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MouseReportJson, WritesItsMembersInTheirOrder) {
  const auto report = build_mouse_rate_report({0, 4, 8, 12, 16, 20, 24, 28, 32, 36}, kFrequency);
  ASSERT_TRUE(report);
  const std::string text = json::write_compact(serialize_mouse_report(*report));
  const auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\":"); };
  EXPECT_EQ(at("interval_stats"), 1u) << text;
  EXPECT_LT(at("interval_stats"), at("polling_hz"));
  EXPECT_LT(at("polling_hz"), at("theoretical_hz"));
  EXPECT_LT(at("theoretical_hz"), at("samples"));
  EXPECT_LT(at("samples"), at("above_1000hz_pct"));
  EXPECT_NE(text.find("\"samples\":9,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"threshold\":1.5}"), std::string::npos) << text;
}

}  // namespace
}  // namespace kova::measure
