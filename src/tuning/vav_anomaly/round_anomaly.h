#pragma once
// What kind of cross-round disturbance the rounds of a read-only Vav observation show:
// one hot round, a background load peak, a steady thermal drift, an aged reference
// model, or none of these. It explains the gate's outcome and never changes it.
#include <cstdint>
#include <optional>
#include <vector>

#include "tuning/vav_anomaly/quality_diagnostics.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"
#include "tuning/vav_rounds/vav_rounds.h"

namespace kova::tuning::vav {

// The three ranges of the round confirmation the margins are taken from.
struct VavGateRanges {
  std::optional<double> power_residual_range_w;
  std::optional<double> temperature_residual_range_c;
  std::optional<double> effective_clock_range_mhz;

  static auto json_record() {
    using namespace kova::json;
    using S = VavGateRanges;
    return record<S>(
        "VavGateRanges", optional_field("power_residual_range_w", &S::power_residual_range_w),
        optional_field("temperature_residual_range_c", &S::temperature_residual_range_c),
        optional_field("effective_clock_range_mhz", &S::effective_clock_range_mhz));
  }
};

// The reference model counts as possibly shifted once it is this old.
inline constexpr std::uint64_t kVavReferenceShiftAgeMs = 1'800'000;

// One diagnostic per round, in round order, with its residuals under the model.
std::vector<IntelVavQualityRoundDiagnostic> vav_session_round_collect(
    const std::vector<SensorBaselineRound>& rounds, const LoadReferenceModel& model);

// `temperature_range_c` is the raw range of the kept rounds; `confirmed_round` the
// round the confirmation set aside (1-based).
IntelVavQualityDiagnostics explain_vav_round_anomaly(
    const std::vector<SensorBaselineRound>& rounds, const LoadReferenceModel& model,
    const VavGateRanges& ranges, std::uint64_t now_unix_ms, std::uint64_t reference_unix_ms,
    std::optional<std::uint32_t> confirmed_round, std::optional<double> temperature_range_c);

}  // namespace kova::tuning::vav
