/*
 * Decides whether one deviating round may be left out before the reference gate gives its verdict.
 * The rounds become per-round series, the gate computes load-adjusted ranges, and outlier checks
 * on the raw series pick a position to exclude; the gate then runs again on the remaining rounds.
 * The two anomaly tests also serve as triggers for the extra round, so the decide functions repeat
 * them on the finished report and reach the same answer for the same leading rounds. When nothing
 * is excluded, the verdict covers every round in the report.
 */
#include "tuning/vav_rounds/vav_quality_gate.h"

#include <algorithm>
#include <cmath>

namespace kova::tuning::vav {
namespace {

// An absent value is neither over the limit nor within it: both this and vav_within return false,
// so one is not the negation of the other and missing data can satisfy neither condition.
bool vav_exceeds(const std::optional<double>& value, double limit) {
  return value && *value > limit;
}

bool vav_within(const std::optional<double>& value, double limit) {
  return value && *value <= limit;
}

// One absent entry makes the whole spread absent, so a gap is never hidden by the other rounds. A
// single entry gives 0, whereas the gate's own ranges need at least two.
std::optional<double> vav_spread_of_all(const OptionalSeries& values) {
  if (values.empty()) return std::nullopt;
  double low = 0;
  double high = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) return std::nullopt;
    if (i == 0 || *values[i] < low) low = *values[i];
    if (i == 0 || *values[i] > high) high = *values[i];
  }
  return high - low;
}

// Dereferences every entry, so the caller must already know that none is absent. Equal neighbours
// count for both directions: 60, 60, 61 is rising, and 60, 60, 60 is both rising and falling.
bool vav_monotone(const OptionalSeries& values, bool rising) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (rising ? !(*values[i] >= *values[i - 1]) : !(*values[i] <= *values[i - 1])) return false;
  }
  return true;
}

// Steps 2 to 4 of the temperature condition, over rounds whose completeness is judged
// by the caller.
bool vav_temperature_pattern(const std::vector<SensorBaselineRound>& rounds,
                             const LoadReferenceModel& model) {
  const VavRoundSeries series = vav_round_series(rounds);
  const ReferenceGateResult gate = reference_gate_for_series(model, series);
  const std::optional<double> raw_range = vav_spread_of_all(series.temperature);
  // This return also protects the vav_monotone calls below, since a present range proves that
  // every temperature entry is present.
  if (!raw_range) return false;
  // With a limit of 2 °C, temperatures 60, 64, 61, 60 spread by 4 and turn around, so they can
  // qualify if the adjusted ranges agree. 60, 61, 63, 64 also spread by 4 but climb steadily,
  // which is a drift rather than one odd round, and is rejected.
  return *raw_range > model.temperature_range_limit_c &&
         vav_exceeds(gate.temperature_residual_range_c, model.temperature_range_limit_c) &&
         vav_within(gate.power_residual_range_w, model.power_range_limit_w) &&
         vav_within(gate.effective_clock_range_mhz, model.effective_clock_range_limit_mhz) &&
         !vav_monotone(series.temperature, true) && !vav_monotone(series.temperature, false);
}

VavRoundConfirmation vav_confirmation_from_gate(const ReferenceGateResult& gate) {
  VavRoundConfirmation out;
  out.power_residual_range_w = gate.power_residual_range_w;
  out.temperature_residual_range_c = gate.temperature_residual_range_c;
  out.effective_clock_range_mhz = gate.effective_clock_range_mhz;
  out.effective_clock_median_mhz = gate.effective_clock_median_mhz;
  out.summary = gate.summary;
  out.passed = gate.passed;
  return out;
}

// The same position is dropped from all four series so that their indexes still refer to the same
// round. The initializers must follow the member order of VavRoundSeries, because all four have
// the same type and a swap would still compile.
VavRoundSeries vav_series_without(const VavRoundSeries& series, std::size_t position) {
  return {exclude_round_position(series.temperature, position),
          exclude_round_position(series.package_power, position),
          exclude_round_position(series.effective_clock, position),
          exclude_round_position(series.utility, position)};
}

// The read-only confirmation: the position set aside, when the fifth round confirms
// one of the first four as the only temperature deviation.
std::optional<std::size_t> vav_confirmed_position(const std::vector<SensorBaselineRound>& rounds,
                                                  const LoadReferenceModel& model) {
  if (rounds.size() != 5 || !std::ranges::all_of(rounds, round_is_complete)) return std::nullopt;
  // The first four rounds must qualify on their own, which repeats the condition that asks for the
  // fifth; a five-round report that never met it gets no exclusion.
  const std::vector<SensorBaselineRound> first_four(rounds.begin(), rounds.begin() + 4);
  if (!vav_temperature_single_anomaly(first_four, model)) return std::nullopt;
  const VavRoundSeries series = vav_round_series(rounds);
  const std::optional<std::size_t> position =
      vav_single_outlier(series.temperature, kVavTemperatureOutlierFloorC);
  // Positions are 0-based, so 4 is the confirmation round itself. If that one stands out, it has
  // not confirmed any of the first four and nothing is set aside.
  if (!position || *position > 3) return std::nullopt;
  // Excluding a round is accepted only if the other four pass the full gate; otherwise the caller
  // judges all five together.
  if (!reference_gate_for_series(model, vav_series_without(series, *position)).passed)
    return std::nullopt;
  return position;
}

}  // namespace

std::optional<std::size_t> vav_single_outlier(const OptionalSeries& values, double floor) {
  if (values.size() < 3) return std::nullopt;
  const std::optional<RobustSpread> spread = robust_spread(values, std::nullopt, floor);
  if (!spread || !spread->outlier_index) return std::nullopt;
  return static_cast<std::size_t>(*spread->outlier_index);
}

bool vav_temperature_single_anomaly(const std::vector<SensorBaselineRound>& rounds,
                                    const LoadReferenceModel& model) {
  if (rounds.size() != 4 || !std::ranges::all_of(rounds, round_is_complete)) return false;
  return vav_temperature_pattern(rounds, model);
}

VavLoadAnomaly vav_load_single_anomaly(const std::vector<SensorBaselineRound>& rounds,
                                       const LoadReferenceModel& model) {
  // A fourth round is cut off here, so the verdict on a four-round report equals the one reached
  // after three. The min keeps the end iterator in range when fewer rounds were collected.
  const std::vector<SensorBaselineRound> first_three(
      rounds.begin(),
      rounds.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, rounds.size())));
  const VavRoundSeries series = vav_round_series(first_three);
  const ReferenceGateResult gate = reference_gate_for_series(model, series);
  const double temperature_limit = model.temperature_range_limit_c;
  const std::optional<double> raw_range = vav_spread_of_all(series.temperature);
  // Temperature counts as steady if either its raw spread or its load-adjusted spread is within
  // the limit, the same either-or rule the gate applies.
  const bool temperature_ok = (raw_range && temperature_limit >= *raw_range) ||
                              vav_within(gate.temperature_residual_range_c, temperature_limit);
  // The clock range is tested for presence first because the last condition dereferences it. Every
  // condition must hold, so a set that also has a wide clock or temperature range is not treated
  // as a load anomaly.
  if (!gate.effective_clock_range_mhz ||
      !vav_exceeds(gate.power_residual_range_w, model.power_range_limit_w) || !temperature_ok ||
      !(model.effective_clock_range_limit_mhz >= *gate.effective_clock_range_mhz))
    return {};
  const std::optional<std::size_t> position =
      vav_single_outlier(series.package_power, kVavPowerOutlierFloorW);
  if (!position) return {};
  // Utility must point to the same round as power. An absent utility outlier compares unequal to a
  // present position, so it also rejects the anomaly.
  if (vav_single_outlier(series.utility, kVavUtilityOutlierFloorPct) != position) return {};
  // Temperature and clock have a weaker say than utility: having no outlier is acceptable, but
  // naming a different round is a contradiction. If power and utility mark position 1, temperature
  // may mark 1 or nothing, but not 2.
  const auto agrees = [&](const OptionalSeries& values, double floor) {
    const std::optional<std::size_t> other = vav_single_outlier(values, floor);
    return !other || other == position;
  };
  if (!agrees(series.temperature, kVavTemperatureOutlierFloorC) ||
      !agrees(series.effective_clock, kVavClockOutlierFloorMhz))
    return {};
  return {true, *position};
}

VavRoundConfirmation decide_vav_round_confirmation(const LoadReferenceModel& model,
                                                   const SensorBaselineReport& report) {
  const std::vector<SensorBaselineRound>& rounds = report.rounds;
  const std::optional<std::size_t> confirmed = vav_confirmed_position(rounds, model);
  const std::vector<SensorBaselineRound> kept =
      confirmed ? exclude_round_position(rounds, *confirmed) : rounds;
  const VavRoundSeries series = vav_round_series(kept);
  const ReferenceGateResult gate = reference_gate_for_series(model, series);
  VavRoundConfirmation out = vav_confirmation_from_gate(gate);
  // Measured over the kept rounds, so after an exclusion it no longer includes the deviating
  // temperature.
  out.temperature_range_c = vav_spread_of_all(series.temperature);
  if (confirmed) {
    // The text and the stored round number are 1-based while the position is 0-based: position 1
    // is reported as round 2.
    out.summary = "原四轮第 " + std::to_string(*confirmed + 1) +
                  " 轮为唯一温度 MAD 偏离；已追加第 5 轮并仅用其余 4 轮判定：" + gate.summary;
    out.confirmation_excluded_round = static_cast<std::uint32_t>(*confirmed + 1);
  } else if (rounds.size() == 4 && vav_temperature_pattern(rounds, model)) {
    // Only the text changes. The pattern requires both the raw and the adjusted temperature range
    // to exceed the limit, so the gate has already failed these four rounds.
    out.summary += kVavFourRoundPendingText;
  }
  return out;
}

VavRoundConfirmation decide_vav_candidate_confirmation(const LoadReferenceModel& model,
                                                       const SensorBaselineReport& report) {
  const std::vector<SensorBaselineRound>& rounds = report.rounds;
  // Exclusion needs the fourth round to exist, so that three rounds remain to be judged. With
  // position 0 flagged, the gate sees rounds 2, 3 and 4.
  const VavLoadAnomaly anomaly =
      rounds.size() == 4 ? vav_load_single_anomaly(rounds, model) : VavLoadAnomaly{};
  const std::vector<SensorBaselineRound> kept =
      anomaly.flag ? exclude_round_position(rounds, anomaly.position) : rounds;
  const ReferenceGateResult gate = reference_gate_for_series(model, vav_round_series(kept));
  VavRoundConfirmation out = vav_confirmation_from_gate(gate);
  if (anomaly.flag) {
    out.summary = "前三轮第 " + std::to_string(anomaly.position + 1) +
                  " 轮被功耗与 Utility 共同 MAD 标记；已追加第 4 轮并仅用其余 3 轮判定：" +
                  gate.summary;
    out.confirmation_excluded_round = static_cast<std::uint32_t>(anomaly.position + 1);
  } else if (rounds.size() == 3 && vav_load_single_anomaly(rounds, model).flag) {
    // Reached when three rounds show the anomaly but no fourth was added. The anomaly requires a
    // power residual range over its limit, so the gate result here is already a failure.
    out.summary += kVavCandidatePendingText;
  }
  return out;
}

}  // namespace kova::tuning::vav
