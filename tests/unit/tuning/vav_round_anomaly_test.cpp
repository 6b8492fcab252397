// The round anomaly explanation: the per-round diagnostics, the round each metric
// singles out, the margins, the reference age and the first pattern that applies.
#include "tuning/vav_anomaly/round_anomaly.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vav_round_fixture.h"

namespace kova::tuning::vav {
namespace {

using round_fixture::RoundFigures;
using round_fixture::vav_round;
using round_fixture::vav_rounds_at;
using round_fixture::vav_unit_model;

constexpr std::uint64_t kAnomalyNow = 1'767'225'600'000;

std::vector<SensorBaselineRound> anomaly_rounds(const std::vector<RoundFigures>& figures) {
  std::vector<SensorBaselineRound> rounds;
  for (std::size_t i = 0; i < figures.size(); ++i)
    rounds.push_back(vav_round(figures[i], static_cast<std::uint32_t>(i + 1)));
  return rounds;
}

TEST(VavRoundAnomaly, RoundDiagnosticsCarryTheQuantilesResidualsAndCopiedFields) {
  LoadReferenceModel model = vav_unit_model();
  model.power_by_utility = {2.0, 10.0, 1.0, 0.0};
  model.temperature_by_power = {0.5, 20.0, 1.0, 0.0};
  SensorBaselineRound round = vav_round({80.0, 100.0, 4000.0, 40.0}, 3);
  round.report.samples.push_back(SensorSampleError{"读数失败"});
  round.report.error_count = 1;
  round.report.coverage = {0.5, 0.25, 1.0, 0.75, 1.0};
  round.report.started_at_unix_ms = 11;
  round.report.actual_duration_ms = 10000;
  round.report.stop_reason = "负载提前结束";
  round.workload_window = WorkloadWindow{10000, 50, 5.0};
  SensorBaselineRound empty = vav_round({std::nullopt, 100.0, std::nullopt, std::nullopt}, 4);

  const auto diagnostics = vav_session_round_collect({round, empty}, model);
  ASSERT_EQ(diagnostics.size(), 2u);
  const IntelVavQualityRoundDiagnostic& d = diagnostics[0];
  EXPECT_EQ(d.index, 3u);
  EXPECT_EQ(d.sample_count, 2u);
  EXPECT_EQ(d.temperature_coverage, 0.5);
  EXPECT_EQ(d.package_power_coverage, 0.25);
  EXPECT_EQ(d.effective_clock_coverage, 0.75);
  EXPECT_EQ(d.started_at_unix_ms, 11u);
  EXPECT_EQ(d.actual_duration_ms, 10000u);
  EXPECT_EQ(d.stop_reason, "负载提前结束");
  EXPECT_EQ(d.workload_window, round.workload_window);
  EXPECT_EQ(d.power_residual_w, 100.0 - (2.0 * 40.0 + 10.0));
  EXPECT_EQ(d.temperature_residual_c, 80.0 - (0.5 * 100.0 + 20.0));
  ASSERT_TRUE(d.thermal_trace);
  EXPECT_EQ(d.thermal_trace->direction, "insufficient_data");
  EXPECT_EQ(diagnostics[1].power_residual_w, std::nullopt);  // no utility
  EXPECT_EQ(diagnostics[1].temperature_residual_c, std::nullopt);
  EXPECT_EQ(diagnostics[1].package_power_p95_w, 100.0);
}

struct AnomalyCase {
  const char* name;
  std::vector<SensorBaselineRound> rounds;
  VavGateRanges ranges;
  std::uint64_t reference_age_ms = 0;
  std::optional<std::uint32_t> confirmed;
  std::optional<double> temperature_range;
  const char* pattern;
  std::string summary;
  IntelVavQualityAnomalies anomalies;
};

TEST(VavRoundAnomaly, PatternsInTheirOrder) {
  const VavGateRanges power_over{2.5, 1.0, 0.0};  // adjusted power margin −0.5 W
  IntelVavQualityAnomalies hot_second;
  hot_second.temperature_round = 2;
  hot_second.temperature_residual_round = 2;
  IntelVavQualityAnomalies spike_third;
  spike_third.package_power_round = 3;
  spike_third.cpu_utilization_round = 3;
  spike_third.common_environment_round = 3;
  IntelVavQualityAnomalies spike_with_hot_first = spike_third;
  spike_with_hot_first.common_environment_round.reset();
  spike_with_hot_first.temperature_round = 1;
  spike_with_hot_first.temperature_residual_round = 1;
  IntelVavQualityAnomalies residual_fourth;
  residual_fourth.package_power_round = 2;
  residual_fourth.cpu_utilization_round = 4;
  residual_fourth.power_residual_round = 4;
  residual_fourth.common_environment_round = 4;

  const AnomalyCase cases[] = {
      {"confirmed round 2 of five",
       vav_rounds_at({70.0, 76.0, 70.5, 71.0, 70.2}),
       {},
       0,
       2,
       1.0,
       "single_round_temperature_confirmed",
       "原四轮第 2 轮温度偏离已由第 5 轮独立确认；最终仅使用其余 4 轮判定",
       hot_second},
      {"round 3 shared by utility and power",
       anomaly_rounds({{70.0, 100.0, 4000.0, 100.0},
                       {70.5, 100.0, 4000.0, 100.0},
                       {70.2, 110.0, 4000.0, 110.0},
                       {70.3, 100.5, 4000.0, 100.5}}),
       {},
       0,
       std::nullopt,
       std::nullopt,
       "single_round_environment_spike",
       "第 3 轮为功耗或功耗残差与 Utility 的共同 MAD 异常，更像单轮后台负载峰值",
       spike_third},
      {"temperature points at round 1 as well",
       anomaly_rounds({{76.0, 100.0, 4000.0, 100.0},
                       {70.5, 100.0, 4000.0, 100.0},
                       {70.2, 110.0, 4000.0, 110.0},
                       {70.3, 100.5, 4000.0, 100.5}}),
       {},
       0,
       std::nullopt,
       std::nullopt,
       "mixed_or_unresolved",
       "未形成单一共同异常或明确持续漂移，保留为混合/待核查波动",
       spike_with_hot_first},
      {"residual round 4 with power round 2",
       anomaly_rounds({{70.0, 100.0, 4000.0, 100.0},
                       {70.2, 106.0, 4000.0, 100.0},
                       {70.1, 100.0, 4000.0, 100.0},
                       {70.3, 101.0, 4000.0, 120.0},
                       {70.0, 100.0, 4000.0, 100.0}}),
       {},
       0,
       std::nullopt,
       std::nullopt,
       "single_round_environment_spike",
       "第 4 轮为功耗或功耗残差与 Utility 的共同 MAD 异常，更像单轮后台负载峰值",
       residual_fourth},
      {"3.456 °C over 3 with round 2 standing out",
       vav_rounds_at({70.0, 73.456, 70.2, 70.1}),
       {},
       0,
       std::nullopt,
       3.456,
       "single_round_temperature_deviation",
       "第 2 轮温度为单一 MAD 偏离，四轮温度范围 3.46 "
       "°C；可能是短时热状态变化，但不能据此覆盖质量门",
       hot_second},
      {"70 71 72 74",
       vav_rounds_at({70.0, 71.0, 72.0, 74.0}),
       {},
       0,
       std::nullopt,
       4.0,
       "persistent_thermal_drift",
       "温度跨轮范围 4.00 °C 且呈单向变化，更像持续热环境漂移",
       {}},
      {"70 71 71 74: equal neighbours still drift",
       vav_rounds_at({70.0, 71.0, 71.0, 74.0}),
       {},
       0,
       std::nullopt,
       4.0,
       "persistent_thermal_drift",
       "温度跨轮范围 4.00 °C 且呈单向变化，更像持续热环境漂移",
       {}},
      {"70 74 71 72",
       vav_rounds_at({70.0, 74.0, 71.0, 72.0}),
       {},
       0,
       std::nullopt,
       4.0,
       "broad_temperature_variation",
       "温度跨轮范围 4.00 °C，但既非单一 MAD 异常也非单向漂移，保留为非单调温度波动",
       {}},
      {"a range within the limit",
       vav_rounds_at({70.0, 71.0, 72.0, 73.0}),
       {},
       0,
       std::nullopt,
       3.0,
       "mixed_or_unresolved",
       "未形成单一共同异常或明确持续漂移，保留为混合/待核查波动",
       {}},
      {"reference 1,799,999 ms old",
       vav_rounds_at({70.0, 70.5, 71.0, 70.2}),
       power_over,
       1'799'999,
       std::nullopt,
       1.0,
       "mixed_or_unresolved",
       "未形成单一共同异常或明确持续漂移，保留为混合/待核查波动",
       {}},
      {"reference 1,800,000 ms old",
       vav_rounds_at({70.0, 70.5, 71.0, 70.2}),
       power_over,
       1'800'000,
       std::nullopt,
       1.0,
       "reference_model_shift_possible",
       "固定参考模型年龄约 30 分钟且残差超限，存在模型时变可能，但不能据此覆盖质量门",
       {}},
      {"two rounds far apart",
       vav_rounds_at({60.0, 90.0}),
       {},
       0,
       std::nullopt,
       std::nullopt,
       "mixed_or_unresolved",
       "未形成单一共同异常或明确持续漂移，保留为混合/待核查波动",
       {}},
  };
  for (const AnomalyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IntelVavQualityDiagnostics d = explain_vav_round_anomaly(
        c.rounds, vav_unit_model(), c.ranges, kAnomalyNow, kAnomalyNow - c.reference_age_ms,
        c.confirmed, c.temperature_range);
    EXPECT_EQ(d.pattern, c.pattern);
    EXPECT_EQ(d.summary, c.summary);
    EXPECT_EQ(d.anomalies, c.anomalies);
    EXPECT_EQ(d.reference_age_ms, c.reference_age_ms);
    EXPECT_EQ(d.reference_max_age_ms, 0u);
    EXPECT_EQ(d.confirmation_excluded_round, c.confirmed);
    EXPECT_EQ(d.rounds.size(), c.rounds.size());
  }
}

TEST(VavRoundAnomaly, MarginsAndAReferenceInTheFuture) {
  const IntelVavQualityDiagnostics d = explain_vav_round_anomaly(
      vav_rounds_at({70.0, 70.5, 71.0}), vav_unit_model(), {2.5, 1.0, std::nullopt}, kAnomalyNow,
      kAnomalyNow + 1, std::nullopt, 1.25);
  EXPECT_EQ(d.reference_age_ms, 0u);
  EXPECT_EQ(d.margins.adjusted_power_margin_w, -0.5);
  EXPECT_EQ(d.margins.raw_temperature_margin_c, 1.75);
  EXPECT_EQ(d.margins.adjusted_temperature_margin_c, 2.0);
  EXPECT_EQ(d.margins.effective_clock_margin_mhz, std::nullopt);
}

}  // namespace
}  // namespace kova::tuning::vav
