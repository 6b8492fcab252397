// Per-round metrics, round completeness, the reference gate and the load reference fit.
#include "tuning/vav_rounds/vav_rounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vav_round_fixture.h"

namespace kova::tuning::vav {
namespace {

using round_fixture::RoundFigures;
using round_fixture::vav_round;
using round_fixture::vav_unit_model;

constexpr double kVavTestNan = std::numeric_limits<double>::quiet_NaN();

TEST(VavRoundSeries, SkipsErrorEntriesAbsentFieldsAndNonFiniteReadings) {
  SensorBaselineRound mixed;
  mixed.report.samples.push_back(SensorSampleError{"读数失败"});
  for (int t = 60; t <= 79; ++t) {  // 20 readings: the 0.95 quantile is index 18 of 0..19
    SensorSnapshot reading;
    reading.cpu_temperature_c = static_cast<double>(t);
    reading.package_power_w = t == 79 ? kVavTestNan : 100.0 + t;
    reading.effective_clock_mhz = 4000.0 + t;
    mixed.report.samples.push_back(reading);  // no utility in any reading
  }
  SensorBaselineRound only_errors;
  only_errors.report.samples.push_back(SensorSampleError{"读数失败"});

  const VavRoundSeries series = vav_round_series({mixed, only_errors});
  // Power: 19 finite values 160..178, index round(0.95 × 18) = 17 → 177.
  EXPECT_EQ(series.temperature, (OptionalSeries{78.0, std::nullopt}));
  EXPECT_EQ(series.package_power, (OptionalSeries{177.0, std::nullopt}));
  EXPECT_EQ(series.effective_clock, (OptionalSeries{4070.0, std::nullopt}));
  EXPECT_EQ(series.utility, (OptionalSeries{std::nullopt, std::nullopt}));
}

TEST(VavRoundSeries, RoundCompletenessNeedsNoErrorsNoStopAndReady) {
  const SensorBaselineRound complete = vav_round({70.0, 100.0, 4000.0, 100.0});
  EXPECT_TRUE(round_is_complete(complete));
  SensorBaselineRound errors = complete;
  errors.report.error_count = 1;
  SensorBaselineRound stopped = complete;
  stopped.report.stop_reason = "温度过高";
  SensorBaselineRound not_ready = complete;
  not_ready.report.ready_for_hardware_tuning = false;
  for (const SensorBaselineRound& round : {errors, stopped, not_ready})
    EXPECT_FALSE(round_is_complete(round));
}

TEST(VavReferenceGate, SummariesCarryTwoDecimalsAndTheVerdict) {
  const LoadReferenceModel model = vav_unit_model();
  const ReferenceGateResult pass =
      evaluate_reference_baseline_gate(model, {100.0, 100.0, 100.0}, {100.5, 100.0, 101.0},
                                       {70.0, 71.25, 70.5}, {4000.0, 4050.0, 4020.0});
  EXPECT_TRUE(pass.passed);
  EXPECT_EQ(pass.summary,
            "参考五轮基线质量门通过：功耗残差范围 1.00 W / ≤ 2.00 W，温度原始范围 1.25 °C、"
            "参考残差 1.25 °C / 任一 ≤ 3.00 °C，有效频率范围 50.00 MHz / ≤ 100.00 MHz");
  EXPECT_EQ(pass.power_residual_range_w, 1.0);
  EXPECT_EQ(pass.temperature_residual_range_c, 1.25);
  EXPECT_EQ(pass.effective_clock_range_mhz, 50.0);
  EXPECT_EQ(pass.effective_clock_median_mhz, 4020.0);

  // Power residuals 0 and 2.5: only the power limit is broken.
  const ReferenceGateResult fail = evaluate_reference_baseline_gate(
      model, {100.0, 100.0}, {100.0, 102.5}, {70.0, 70.0}, {4000.0, 4000.0});
  EXPECT_FALSE(fail.passed);
  EXPECT_EQ(fail.summary,
            "参考五轮基线质量门未通过：功耗残差范围 2.50 W / ≤ 2.00 W，温度原始范围 0.00 °C、"
            "参考残差 0.00 °C / 任一 ≤ 3.00 °C，有效频率范围 0.00 MHz / ≤ 100.00 MHz");
}

TEST(VavReferenceGate, EitherTemperatureRangeWithinTheLimitIsEnough) {
  LoadReferenceModel model = vav_unit_model();
  model.temperature_by_power = {1.0, -30.0, 1.0, 0.0};  // residual = temperature − power + 30
  // Raw range 5 > 3, residual range 0: passes on the residual.
  EXPECT_TRUE(evaluate_reference_baseline_gate(model, {100.0, 105.0}, {100.0, 105.0}, {70.0, 75.0},
                                               {4000.0, 4000.0})
                  .passed);
  // Raw range 0, residual range 5: passes on the raw range.
  EXPECT_TRUE(evaluate_reference_baseline_gate(model, {100.0, 105.0}, {100.0, 105.0}, {70.0, 70.0},
                                               {4000.0, 4000.0})
                  .passed);
}

TEST(VavReferenceGate, MissingDataGivesTheFixedTextAndAbsentRanges) {
  const LoadReferenceModel model = vav_unit_model();
  struct Case {
    const char* name;
    OptionalSeries utility, power, temperature, clock;
  };
  const Case cases[] = {
      {"one round", {100.0}, {100.0}, {70.0}, {4000.0}},
      {"absent utility", {100.0, std::nullopt}, {100.0, 100.0}, {70.0, 70.0}, {4000.0, 4000.0}},
      {"NaN temperature", {100.0, 100.0}, {100.0, 100.0}, {70.0, kVavTestNan}, {4000.0, 4000.0}},
      {"absent clock", {100.0, 100.0}, {100.0, 100.0}, {70.0, 70.0}, {4000.0, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReferenceGateResult gate =
        evaluate_reference_baseline_gate(model, c.utility, c.power, c.temperature, c.clock);
    EXPECT_FALSE(gate.passed);
    EXPECT_EQ(gate.summary, kReferenceGateMissingData);
  }
  const ReferenceGateResult no_clock = evaluate_reference_baseline_gate(
      model, {100.0, 100.0}, {100.0, 100.0}, {70.0, 70.0}, {4000.0, std::nullopt});
  EXPECT_EQ(no_clock.effective_clock_range_mhz, std::nullopt);
  EXPECT_EQ(no_clock.effective_clock_median_mhz, std::nullopt);
  EXPECT_EQ(no_clock.power_residual_range_w, 0.0);
}

TEST(VavReferenceGate, ForBaselineReducesEachRound) {
  SensorBaselineReport baseline;
  baseline.rounds = {vav_round({70.0, 100.0, 4000.0, 100.0}),
                     vav_round({72.0, 101.0, 4010.0, 100.0})};
  const ReferenceGateResult gate = reference_gate_for_baseline(vav_unit_model(), baseline);
  EXPECT_TRUE(gate.passed);
  EXPECT_EQ(gate.power_residual_range_w, 1.0);
  EXPECT_EQ(gate.temperature_residual_range_c, 2.0);
  EXPECT_EQ(gate.effective_clock_median_mhz, 4010.0);
}

// Five rounds whose y = x + k × e, e orthogonal to x and to 1: correlation 1 / √(1 + k²).
OptionalSeries vav_with_correlation(const std::vector<double>& xs, double correlation) {
  const double k = std::sqrt(1.0 / (correlation * correlation) - 1.0);
  const double e[] = {1, -2, 0, 2, -1};
  OptionalSeries out;
  for (std::size_t i = 0; i < xs.size(); ++i) out.push_back(xs[i] + k * e[i]);
  return out;
}

TEST(VavLoadReferenceFit, CorrelationFloorsRoundCountAndLimits) {
  const std::vector<double> utility{88, 89, 90, 91, 92};  // evenly spaced around 90
  SensorBaselineRepeatability repeatability;
  repeatability.package_power_limit_w = 2.0;
  repeatability.temperature_limit_c = 3.0;
  repeatability.effective_clock_limit_mhz = 100.0;
  const OptionalSeries x(utility.begin(), utility.end());

  struct Case {
    const char* name;
    double power_correlation;
    double temperature_correlation;
    bool fits;
  };
  const Case cases[] = {
      {"both exact", 1.0, 1.0, true},
      {"power just above 0.95", 0.9501, 1.0, true},
      {"power 0.9499", 0.9499, 1.0, false},
      {"temperature just above 0.85", 1.0, 0.8501, true},
      {"temperature 0.8499", 1.0, 0.8499, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only one fit is spoilt at a time; the other is an exact line.
    const bool spoil_power = c.power_correlation < 1.0;
    const OptionalSeries power =
        spoil_power ? vav_with_correlation(utility, c.power_correlation) : x;
    const OptionalSeries temperature =
        spoil_power ? power : vav_with_correlation(utility, c.temperature_correlation);
    const auto model = fit_load_reference_model_from_values(x, power, temperature, repeatability);
    EXPECT_EQ(model.has_value(), c.fits);
    if (model) {
      EXPECT_EQ(model->power_range_limit_w, 2.0);
      EXPECT_EQ(model->temperature_range_limit_c, 3.0);
      EXPECT_EQ(model->effective_clock_range_limit_mhz, 100.0);
    }
  }
}

TEST(VavLoadReferenceFit, FourRoundsAMissingLimitOrANonFiniteLimitGiveNoModel) {
  const OptionalSeries x{88, 89, 90, 91, 92};
  SensorBaselineRepeatability repeatability;
  repeatability.package_power_limit_w = 2.0;
  repeatability.temperature_limit_c = 3.0;
  repeatability.effective_clock_limit_mhz = 100.0;
  ASSERT_TRUE(fit_load_reference_model_from_values(x, x, x, repeatability));

  const OptionalSeries four{88, 89, 90, 91};
  EXPECT_FALSE(fit_load_reference_model_from_values(four, four, four, repeatability));
  SensorBaselineRepeatability no_power = repeatability;
  no_power.package_power_limit_w.reset();
  EXPECT_FALSE(fit_load_reference_model_from_values(x, x, x, no_power));
  SensorBaselineRepeatability no_clock = repeatability;
  no_clock.effective_clock_limit_mhz.reset();
  EXPECT_FALSE(fit_load_reference_model_from_values(x, x, x, no_clock));
  SensorBaselineRepeatability infinite = repeatability;
  infinite.temperature_limit_c = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(fit_load_reference_model_from_values(x, x, x, infinite));
}

TEST(VavLoadReferenceFit, FromABaselineReportUsesTheRoundQuantiles) {
  SensorBaselineReport baseline;
  for (int i = 0; i < 5; ++i) {
    const double u = 80.0 + 4 * i;
    baseline.rounds.push_back(vav_round({40.0 + 0.5 * u, 2.0 * u, 4000.0, u}));
  }
  baseline.repeatability.package_power_limit_w = 2.0;
  baseline.repeatability.temperature_limit_c = 3.0;
  baseline.repeatability.effective_clock_limit_mhz = 100.0;
  const auto model = fit_load_reference_model(baseline);
  ASSERT_TRUE(model);
  EXPECT_DOUBLE_EQ(model->power_by_utility.slope, 2.0);
  EXPECT_DOUBLE_EQ(model->temperature_by_power.slope, 0.25);
  EXPECT_DOUBLE_EQ(model->temperature_by_power.intercept, 40.0);
}

}  // namespace
}  // namespace kova::tuning::vav
