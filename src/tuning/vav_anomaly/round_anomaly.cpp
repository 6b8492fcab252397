#include "tuning/vav_anomaly/round_anomaly.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "tuning/decimal_text.h"
#include "tuning/vav_rounds/vav_quality_gate.h"

namespace kova::tuning::vav {
namespace {

std::optional<double> anomaly_residual(std::optional<double> y, const LinearFit& fit,
                                       std::optional<double> x) {
  if (!y || !x) return std::nullopt;
  return *y - (fit.slope * *x + fit.intercept);
}

std::optional<double> anomaly_margin(double limit, std::optional<double> range) {
  if (!range) return std::nullopt;
  return limit - *range;
}

// The round number of the single outlier of one metric over the round diagnostics.
std::optional<std::uint32_t> anomaly_round_of(
    const std::vector<IntelVavQualityRoundDiagnostic>& rounds,
    std::optional<double> IntelVavQualityRoundDiagnostic::*metric, double floor) {
  OptionalSeries values;
  for (const IntelVavQualityRoundDiagnostic& round : rounds) values.push_back(round.*metric);
  const std::optional<std::size_t> position = vav_single_outlier(values, floor);
  if (!position) return std::nullopt;
  return rounds[*position].index;
}

bool anomaly_absent_or(std::optional<std::uint32_t> round, std::uint32_t expected) {
  return !round || *round == expected;
}

std::optional<std::uint32_t> shared_environment_round(const IntelVavQualityAnomalies& a) {
  if (!a.cpu_utilization_round) return std::nullopt;
  const std::uint32_t u = *a.cpu_utilization_round;
  const bool power_agrees = a.package_power_round == u || a.power_residual_round == u;
  if (power_agrees && anomaly_absent_or(a.temperature_round, u) &&
      anomaly_absent_or(a.effective_clock_round, u) &&
      anomaly_absent_or(a.temperature_residual_round, u))
    return u;
  return std::nullopt;
}

bool temperatures_monotone(const std::vector<IntelVavQualityRoundDiagnostic>& rounds) {
  bool rising = true;
  bool falling = true;
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    if (!rounds[i].temperature_p95_c) return false;
    if (i == 0) continue;
    const double before = *rounds[i - 1].temperature_p95_c;
    const double now = *rounds[i].temperature_p95_c;
    rising = rising && now >= before;
    falling = falling && before >= now;
  }
  return rising || falling;
}

bool anomaly_below_zero(std::optional<double> margin) { return margin && *margin < 0; }

std::string anomaly_round_text(std::uint32_t round) { return std::to_string(round); }

// The first rule that applies names the pattern and its sentence.
void classify_anomaly_pattern(IntelVavQualityDiagnostics& out,
                              std::optional<double> temperature_range_c) {
  const IntelVavQualityAnomalies& a = out.anomalies;
  const IntelVavQualityMargins& m = out.margins;
  if (out.confirmation_excluded_round) {
    out.pattern = "single_round_temperature_confirmed";
    out.summary = "原四轮第 " + anomaly_round_text(*out.confirmation_excluded_round) +
                  " 轮温度偏离已由第 5 轮独立确认；最终仅使用其余 4 轮判定";
  } else if (a.common_environment_round) {
    out.pattern = "single_round_environment_spike";
    out.summary = "第 " + anomaly_round_text(*a.common_environment_round) +
                  " 轮为功耗或功耗残差与 Utility 的共同 MAD 异常，更像单轮后台负载峰值";
  } else if (temperature_range_c && anomaly_below_zero(m.raw_temperature_margin_c)) {
    const std::string range = fixed_decimals(*temperature_range_c, 2);
    if (a.temperature_round) {
      out.pattern = "single_round_temperature_deviation";
      out.summary = "第 " + anomaly_round_text(*a.temperature_round) +
                    " 轮温度为单一 MAD 偏离，四轮温度范围 " + range +
                    " °C；可能是短时热状态变化，但不能据此覆盖质量门";
    } else if (temperatures_monotone(out.rounds)) {
      out.pattern = "persistent_thermal_drift";
      out.summary = "温度跨轮范围 " + range + " °C 且呈单向变化，更像持续热环境漂移";
    } else {
      out.pattern = "broad_temperature_variation";
      out.summary =
          "温度跨轮范围 " + range + " °C，但既非单一 MAD 异常也非单向漂移，保留为非单调温度波动";
    }
  } else if (out.reference_age_ms >= kVavReferenceShiftAgeMs &&
             (anomaly_below_zero(m.adjusted_power_margin_w) ||
              anomaly_below_zero(m.adjusted_temperature_margin_c))) {
    out.pattern = "reference_model_shift_possible";
    const long long minutes = std::llround(static_cast<double>(out.reference_age_ms) / 60000.0);
    out.summary = "固定参考模型年龄约 " + std::to_string(minutes) +
                  " 分钟且残差超限，存在模型时变可能，但不能据此覆盖质量门";
  } else {
    out.pattern = "mixed_or_unresolved";
    out.summary = "未形成单一共同异常或明确持续漂移，保留为混合/待核查波动";
  }
}

}  // namespace

std::vector<IntelVavQualityRoundDiagnostic> vav_session_round_collect(
    const std::vector<SensorBaselineRound>& rounds, const LoadReferenceModel& model) {
  const VavRoundSeries series = vav_round_series(rounds);
  std::vector<IntelVavQualityRoundDiagnostic> out;
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    const SensorBaselineRound& round = rounds[i];
    const SensorCollectionReport& report = round.report;
    IntelVavQualityRoundDiagnostic d;
    d.temperature_p95_c = series.temperature[i];
    d.package_power_p95_w = series.package_power[i];
    d.effective_clock_median_mhz = series.effective_clock[i];
    d.cpu_utilization_p95_pct = series.utility[i];
    d.power_residual_w =
        anomaly_residual(d.package_power_p95_w, model.power_by_utility, d.cpu_utilization_p95_pct);
    d.temperature_residual_c =
        anomaly_residual(d.temperature_p95_c, model.temperature_by_power, d.package_power_p95_w);
    d.thermal_trace = classify_thermal_trend(report);
    d.workload_window = round.workload_window;
    d.index = round.index;
    d.started_at_unix_ms = report.started_at_unix_ms;
    d.actual_duration_ms = report.actual_duration_ms;
    d.sample_count = report.samples.size();
    d.temperature_coverage = report.coverage.temperature_ratio;
    d.package_power_coverage = report.coverage.package_power_ratio;
    d.effective_clock_coverage = report.coverage.effective_clock_ratio;
    d.ready_for_hardware_tuning = report.ready_for_hardware_tuning;
    d.stop_reason = report.stop_reason;
    out.push_back(std::move(d));
  }
  return out;
}

IntelVavQualityDiagnostics explain_vav_round_anomaly(
    const std::vector<SensorBaselineRound>& rounds, const LoadReferenceModel& model,
    const VavGateRanges& ranges, std::uint64_t now_unix_ms, std::uint64_t reference_unix_ms,
    std::optional<std::uint32_t> confirmed_round, std::optional<double> temperature_range_c) {
  using D = IntelVavQualityRoundDiagnostic;
  IntelVavQualityDiagnostics out;
  out.rounds = vav_session_round_collect(rounds, model);

  IntelVavQualityAnomalies& a = out.anomalies;
  a.temperature_round =
      anomaly_round_of(out.rounds, &D::temperature_p95_c, kVavTemperatureOutlierFloorC);
  a.package_power_round =
      anomaly_round_of(out.rounds, &D::package_power_p95_w, kVavPowerOutlierFloorW);
  a.effective_clock_round =
      anomaly_round_of(out.rounds, &D::effective_clock_median_mhz, kVavClockOutlierFloorMhz);
  a.cpu_utilization_round =
      anomaly_round_of(out.rounds, &D::cpu_utilization_p95_pct, kVavUtilityOutlierFloorPct);
  a.power_residual_round =
      anomaly_round_of(out.rounds, &D::power_residual_w, kVavPowerOutlierFloorW);
  a.temperature_residual_round =
      anomaly_round_of(out.rounds, &D::temperature_residual_c, kVavTemperatureOutlierFloorC);
  a.common_environment_round = shared_environment_round(a);

  IntelVavQualityMargins& m = out.margins;
  m.adjusted_power_margin_w =
      anomaly_margin(model.power_range_limit_w, ranges.power_residual_range_w);
  m.raw_temperature_margin_c = anomaly_margin(model.temperature_range_limit_c, temperature_range_c);
  m.adjusted_temperature_margin_c =
      anomaly_margin(model.temperature_range_limit_c, ranges.temperature_residual_range_c);
  m.effective_clock_margin_mhz =
      anomaly_margin(model.effective_clock_range_limit_mhz, ranges.effective_clock_range_mhz);

  out.reference_age_ms = reference_unix_ms > now_unix_ms ? 0 : now_unix_ms - reference_unix_ms;
  out.reference_max_age_ms = 0;
  out.confirmation_excluded_round = confirmed_round;
  classify_anomaly_pattern(out, temperature_range_c);
  return out;
}

}  // namespace kova::tuning::vav
