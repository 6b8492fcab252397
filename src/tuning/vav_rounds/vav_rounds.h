#pragma once
// The shared vocabulary of the Vav measurements: whether a round counts, its four
// per-round metrics, the load reference model and the reference gate that judges a set
// of rounds under it. Pure functions of their inputs.
#include <optional>
#include <string>
#include <vector>

#include "tuning/tuning_statistics.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"

namespace kova::tuning::vav {

using OptionalSeries = std::vector<std::optional<double>>;

// One entry per round, in the order the rounds were given; an entry is absent when
// the round carried no finite value of that metric.
struct VavRoundSeries {
  OptionalSeries temperature;      // 0.95 quantile of cpu_temperature_c, °C
  OptionalSeries package_power;    // 0.95 quantile of package_power_w, W
  OptionalSeries effective_clock;  // median of effective_clock_mhz, MHz
  OptionalSeries utility;          // 0.95 quantile of cpu_utilization_pct, %

  bool operator==(const VavRoundSeries&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = VavRoundSeries;
    return record<S>("VavRoundSeries", field("temperature", &S::temperature),
                     field("package_power", &S::package_power),
                     field("effective_clock", &S::effective_clock), field("utility", &S::utility));
  }
};

// Two straight-line fits over the rounds of a reference baseline and the three
// limits the rounds measured later are held to.
struct LoadReferenceModel {
  LinearFit power_by_utility;      // x = utility %, y = package power W
  LinearFit temperature_by_power;  // x = package power W, y = temperature °C
  double power_range_limit_w = 0;
  double temperature_range_limit_c = 0;
  double effective_clock_range_limit_mhz = 0;

  bool operator==(const LoadReferenceModel&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = LoadReferenceModel;
    return record<S>("LoadReferenceModel", field("power_by_utility", &S::power_by_utility),
                     field("temperature_by_power", &S::temperature_by_power),
                     field("power_range_limit_w", &S::power_range_limit_w),
                     field("temperature_range_limit_c", &S::temperature_range_limit_c),
                     field("effective_clock_range_limit_mhz", &S::effective_clock_range_limit_mhz));
  }
};

struct ReferenceGateResult {
  std::optional<double> power_residual_range_w;
  std::optional<double> temperature_residual_range_c;
  std::optional<double> effective_clock_range_mhz;
  std::optional<double> effective_clock_median_mhz;
  std::string summary;
  bool passed = false;

  bool operator==(const ReferenceGateResult&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = ReferenceGateResult;
    return record<S>(
        "ReferenceGateResult", optional_field("power_residual_range_w", &S::power_residual_range_w),
        optional_field("temperature_residual_range_c", &S::temperature_residual_range_c),
        optional_field("effective_clock_range_mhz", &S::effective_clock_range_mhz),
        optional_field("effective_clock_median_mhz", &S::effective_clock_median_mhz),
        field("summary", &S::summary), field("passed", &S::passed));
  }
};

inline constexpr const char* kReferenceGateMissingData =
    "候选三轮缺少完整的温度、功耗、Utility 或有效频率数据";

// No error count, no stop reason and the round's own verdict ready.
bool round_is_complete(const SensorBaselineRound& round);

// The 0.95 (or 0.5) quantile of one metric over a round's readings: error entries and
// readings without the metric are skipped, non-finite values dropped.
std::optional<double> round_metric_quantile(const SensorCollectionReport& report,
                                            std::optional<double> SensorSnapshot::*metric,
                                            double fraction);

VavRoundSeries vav_round_series(const std::vector<SensorBaselineRound>& rounds);

// Each range only when at least two rounds are given and every round has finite
// values for it; the lists are in round order.
ReferenceGateResult evaluate_reference_baseline_gate(const LoadReferenceModel& model,
                                                     const OptionalSeries& utility,
                                                     const OptionalSeries& package_power,
                                                     const OptionalSeries& temperature,
                                                     const OptionalSeries& effective_clock);

ReferenceGateResult reference_gate_for_series(const LoadReferenceModel& model,
                                              const VavRoundSeries& series);

ReferenceGateResult reference_gate_for_baseline(const LoadReferenceModel& model,
                                                const SensorBaselineReport& baseline);

// A model from at least five rounds whose utility → power fit correlates at least
// 0.95 and power → temperature at least 0.85, with the repeatability's power and
// clock limits present; absent when any of the model's numbers is not finite.
std::optional<LoadReferenceModel> fit_load_reference_model(const SensorBaselineReport& baseline);

// The fit over per-round values already reduced (stored rounds of a baseline attempt).
std::optional<LoadReferenceModel> fit_load_reference_model_from_values(
    const OptionalSeries& utility, const OptionalSeries& package_power,
    const OptionalSeries& temperature, const SensorBaselineRepeatability& repeatability);

}  // namespace kova::tuning::vav
