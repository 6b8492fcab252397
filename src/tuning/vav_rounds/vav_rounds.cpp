/*
 * Reduces each round's samples to four numbers, fits a load model from a reference baseline and
 * judges later rounds against it. vav_round_series feeds both paths: the fitting functions turn
 * its series into two lines plus limits, and the gate subtracts those lines from new series and
 * compares the spread of what remains. Subtracting the line keeps a load change between rounds
 * from counting as instability. Missing values travel as absent entries rather than being dropped,
 * so they end as an absent range and a failed gate, or as no model.
 */
#include "tuning/vav_rounds/vav_rounds.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "tuning/decimal_text.h"

namespace kova::tuning::vav {
namespace {

constexpr double kVavUpperQuantile = 0.95;
constexpr double kVavMedian = 0.5;
constexpr double kVavPowerCorrelationFloor = 0.95;
constexpr double kVavTemperatureCorrelationFloor = 0.85;
constexpr std::size_t kVavModelMinimumRounds = 5;

// Largest minus smallest of one finite value per round; absent with fewer than two
// rounds or when a round lacks a value.
std::optional<double> vav_range_of(const std::vector<std::optional<double>>& values) {
  // A single round would have a range of 0 and meet any non-negative limit, so it is reported as
  // no range at all.
  if (values.size() < 2) return std::nullopt;
  double low = 0;
  double high = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i] || !std::isfinite(*values[i])) return std::nullopt;
    if (i == 0 || *values[i] < low) low = *values[i];
    if (i == 0 || *values[i] > high) high = *values[i];
  }
  return high - low;
}

// y − (slope × x + intercept) per round; absent entries where either value is.
OptionalSeries vav_residuals(const LinearFit& fit, const OptionalSeries& xs,
                             const OptionalSeries& ys) {
  OptionalSeries out;
  // Series of different lengths cannot be paired by round. The lone absent entry makes
  // vav_range_of return nothing, so a mismatch ends as missing data.
  if (xs.size() != ys.size()) return {std::nullopt};
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // With slope 0.5 and intercept 10, a round at x = 80 is expected at 50, so y = 52 leaves a
    // residual of 2. A round lacking either value keeps its place as an absent entry, which later
    // voids the whole range.
    if (xs[i] && ys[i] && std::isfinite(*xs[i]) && std::isfinite(*ys[i]))
      out.push_back(*ys[i] - (fit.slope * *xs[i] + fit.intercept));
    else
      out.push_back(std::nullopt);
  }
  return out;
}

std::string vav_two(double value) { return fixed_decimals(value, 2); }

bool vav_fit_is_finite(const LinearFit& fit) {
  return std::isfinite(fit.slope) && std::isfinite(fit.intercept) &&
         std::isfinite(fit.correlation) && std::isfinite(fit.residual_range);
}

}  // namespace

bool round_is_complete(const SensorBaselineRound& round) {
  return round.report.error_count == 0 && !round.report.stop_reason &&
         round.report.ready_for_hardware_tuning;
}

std::optional<double> round_metric_quantile(const SensorCollectionReport& report,
                                            std::optional<double> SensorSnapshot::*metric,
                                            double fraction) {
  std::vector<double> values;
  for (const SensorSample& sample : report.samples) {
    // Samples are a variant, and get_if yields null for entries that are not snapshots, so those
    // contribute no reading. If nothing qualifies, finite_median receives an empty list.
    const auto* reading = std::get_if<SensorSnapshot>(&sample);
    if (reading && (reading->*metric)) values.push_back(*(reading->*metric));
  }
  return finite_median(std::move(values), fraction);
}

// Every round appends exactly one entry to each series, even an absent one, so index i means round
// i in all four. Outlier positions and the later removal of a round depend on this. Completeness
// is not checked here; callers that need it test round_is_complete themselves.
VavRoundSeries vav_round_series(const std::vector<SensorBaselineRound>& rounds) {
  VavRoundSeries series;
  for (const SensorBaselineRound& round : rounds) {
    series.temperature.push_back(
        round_metric_quantile(round.report, &SensorSnapshot::cpu_temperature_c, kVavUpperQuantile));
    series.package_power.push_back(
        round_metric_quantile(round.report, &SensorSnapshot::package_power_w, kVavUpperQuantile));
    series.effective_clock.push_back(
        round_metric_quantile(round.report, &SensorSnapshot::effective_clock_mhz, kVavMedian));
    series.utility.push_back(round_metric_quantile(
        round.report, &SensorSnapshot::cpu_utilization_pct, kVavUpperQuantile));
  }
  return series;
}

ReferenceGateResult evaluate_reference_baseline_gate(const LoadReferenceModel& model,
                                                     const OptionalSeries& utility,
                                                     const OptionalSeries& package_power,
                                                     const OptionalSeries& temperature,
                                                     const OptionalSeries& effective_clock) {
  ReferenceGateResult gate;
  // Power is adjusted for utility, and temperature for package power, matching the x and y of each
  // fit. Swapping the arguments would still compile, as all the series share one type.
  gate.power_residual_range_w =
      vav_range_of(vav_residuals(model.power_by_utility, utility, package_power));
  gate.temperature_residual_range_c =
      vav_range_of(vav_residuals(model.temperature_by_power, package_power, temperature));
  const std::optional<double> raw_temperature_range = vav_range_of(temperature);
  gate.effective_clock_range_mhz = vav_range_of(effective_clock);
  // all_of is true for an empty list, hence the separate empty test. The median needs every
  // round's clock but, unlike the range, is also available for a single round.
  const bool clock_complete =
      !effective_clock.empty() &&
      std::ranges::all_of(effective_clock, [](const auto& v) { return v.has_value(); });
  if (clock_complete) {
    std::vector<double> clocks;
    for (const auto& v : effective_clock) clocks.push_back(*v);
    gate.effective_clock_median_mhz = finite_median(std::move(clocks), kVavMedian);
  }

  const double temperature_limit = model.temperature_range_limit_c;
  // Either measure is enough. With a limit of 2 °C, a raw range of 3 and a residual range of 1.5
  // pass, because the load explains most of the movement; a raw range of 1.8 passes whatever the
  // residuals show.
  const bool temperature_ok =
      (raw_temperature_range && *raw_temperature_range <= temperature_limit) ||
      (gate.temperature_residual_range_c &&
       *gate.temperature_residual_range_c <= temperature_limit);
  // Each optional is tested before it is dereferenced, so a missing power or clock range fails the
  // gate. Limits are inclusive: a range equal to its limit passes.
  gate.passed = temperature_ok && gate.power_residual_range_w &&
                *gate.power_residual_range_w <= model.power_range_limit_w &&
                gate.effective_clock_range_mhz &&
                *gate.effective_clock_range_mhz <= model.effective_clock_range_limit_mhz;

  // The detailed text prints all four ranges, so every one must be present; otherwise the fixed
  // missing-data text is used.
  if (gate.power_residual_range_w && raw_temperature_range && gate.temperature_residual_range_c &&
      gate.effective_clock_range_mhz) {
    gate.summary =
        std::string(gate.passed ? "参考五轮基线质量门通过：功耗残差范围 "
                                : "参考五轮基线质量门未通过：功耗残差范围 ") +
        vav_two(*gate.power_residual_range_w) + " W / ≤ " + vav_two(model.power_range_limit_w) +
        " W，温度原始范围 " + vav_two(*raw_temperature_range) + " °C、参考残差 " +
        vav_two(*gate.temperature_residual_range_c) + " °C / 任一 ≤ " + vav_two(temperature_limit) +
        " °C，有效频率范围 " + vav_two(*gate.effective_clock_range_mhz) + " MHz / ≤ " +
        vav_two(model.effective_clock_range_limit_mhz) + " MHz";
  } else {
    gate.summary = kReferenceGateMissingData;
  }
  return gate;
}

ReferenceGateResult reference_gate_for_series(const LoadReferenceModel& model,
                                              const VavRoundSeries& series) {
  return evaluate_reference_baseline_gate(model, series.utility, series.package_power,
                                          series.temperature, series.effective_clock);
}

ReferenceGateResult reference_gate_for_baseline(const LoadReferenceModel& model,
                                                const SensorBaselineReport& baseline) {
  // Uses every round of the baseline as given, with no exclusion and no completeness filter.
  return reference_gate_for_series(model, vav_round_series(baseline.rounds));
}

std::optional<LoadReferenceModel> fit_load_reference_model_from_values(
    const OptionalSeries& utility, const OptionalSeries& package_power,
    const OptionalSeries& temperature, const SensorBaselineRepeatability& repeatability) {
  // Counts entries, not present values: a round with an absent utility still counts towards the
  // five.
  if (utility.size() < kVavModelMinimumRounds) return std::nullopt;
  const std::optional<LinearFit> power_fit = fit_linear_model(utility, package_power);
  const std::optional<LinearFit> temperature_fit = fit_linear_model(package_power, temperature);
  if (!power_fit || !temperature_fit) return std::nullopt;
  // Written as a negated >= so that a NaN correlation is rejected too; a plain < would let it
  // through. Exactly 0.95 and 0.85 are accepted.
  if (!(power_fit->correlation >= kVavPowerCorrelationFloor) ||
      !(temperature_fit->correlation >= kVavTemperatureCorrelationFloor))
    return std::nullopt;
  // The power and clock limits are optional in the repeatability record and are dereferenced
  // below, so a model is refused without them.
  if (!repeatability.package_power_limit_w || !repeatability.effective_clock_limit_mhz)
    return std::nullopt;
  // Initialized by position: the two fits, then the power, temperature and clock limits. The three
  // limits are all doubles, so reordering the struct members would silently exchange them.
  LoadReferenceModel model{*power_fit, *temperature_fit, *repeatability.package_power_limit_w,
                           repeatability.temperature_limit_c,
                           *repeatability.effective_clock_limit_mhz};
  // A stored model must read back, and a non-finite number does not.
  if (!vav_fit_is_finite(model.power_by_utility) ||
      !vav_fit_is_finite(model.temperature_by_power) || !std::isfinite(model.power_range_limit_w) ||
      !std::isfinite(model.temperature_range_limit_c) ||
      !std::isfinite(model.effective_clock_range_limit_mhz))
    return std::nullopt;
  return model;
}

// The lines and the limits come from the same baseline, so later rounds are held to the
// repeatability of the very rounds that shaped the fit. The clock series takes no part in fitting;
// only its limit enters the model.
std::optional<LoadReferenceModel> fit_load_reference_model(const SensorBaselineReport& baseline) {
  const VavRoundSeries series = vav_round_series(baseline.rounds);
  return fit_load_reference_model_from_values(series.utility, series.package_power,
                                              series.temperature, baseline.repeatability);
}

}  // namespace kova::tuning::vav
