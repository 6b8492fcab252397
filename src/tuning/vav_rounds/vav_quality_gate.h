#pragma once
// The cross-round quality gate of the Vav measurements: which rounds the reference
// gate sees, when one deviating round may be set aside, and the summary it ends with.
// The read-only observation takes four rounds and may add a fifth; the candidate
// evaluation takes three and may add a fourth.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tuning/vav_rounds/vav_rounds.h"

namespace kova::tuning::vav {

struct VavRoundConfirmation {
  std::optional<double> power_residual_range_w;
  std::optional<double> temperature_residual_range_c;
  std::optional<double> effective_clock_range_mhz;
  std::optional<double> effective_clock_median_mhz;
  std::string summary;
  bool passed = false;
  std::optional<double> temperature_range_c;                 // read-only decision only
  std::optional<std::uint32_t> confirmation_excluded_round;  // 1-based

  bool operator==(const VavRoundConfirmation&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = VavRoundConfirmation;
    return record<S>(
        "VavRoundConfirmation",
        optional_field("power_residual_range_w", &S::power_residual_range_w),
        optional_field("temperature_residual_range_c", &S::temperature_residual_range_c),
        optional_field("effective_clock_range_mhz", &S::effective_clock_range_mhz),
        optional_field("effective_clock_median_mhz", &S::effective_clock_median_mhz),
        field("summary", &S::summary), field("passed", &S::passed),
        optional_field("temperature_range_c", &S::temperature_range_c),
        optional_field("confirmation_excluded_round", &S::confirmation_excluded_round));
  }
};

struct VavLoadAnomaly {
  bool flag = false;
  std::size_t position = 0;  // 0-based, meaningful only when flag is set

  bool operator==(const VavLoadAnomaly&) const = default;
};

inline constexpr double kVavTemperatureOutlierFloorC = 1.0;
inline constexpr double kVavPowerOutlierFloorW = 1.0;
inline constexpr double kVavUtilityOutlierFloorPct = 3.0;
inline constexpr double kVavClockOutlierFloorMhz = 100.0;

inline constexpr const char* kVavFourRoundPendingText =
    "；满足温度单异常确认条件，但确认轮未完成，保持未通过";
inline constexpr const char* kVavCandidatePendingText =
    "；满足单异常确认条件，但 80 秒保持预算不足或采集提前停止，未追加第 4 轮";

// The position of the one entry that stands out beyond `floor`; absent with fewer than
// three entries, an absent entry, or two equal largest deviations.
std::optional<std::size_t> vav_single_outlier(const OptionalSeries& values, double floor);

// Exactly four complete rounds whose temperature spread is too wide raw and after load
// adjustment while power and clock stay steady and the temperature does not move one way.
bool vav_temperature_single_anomaly(const std::vector<SensorBaselineRound>& rounds,
                                    const LoadReferenceModel& model);

// Over the first three rounds: only the load-adjusted power spread is too wide and one
// round stands out in package power and utility alike.
VavLoadAnomaly vav_load_single_anomaly(const std::vector<SensorBaselineRound>& rounds,
                                       const LoadReferenceModel& model);

VavRoundConfirmation decide_vav_round_confirmation(const LoadReferenceModel& model,
                                                   const SensorBaselineReport& report);

VavRoundConfirmation decide_vav_candidate_confirmation(const LoadReferenceModel& model,
                                                       const SensorBaselineReport& report);

template <typename T>
std::vector<T> exclude_round_position(const std::vector<T>& list, std::size_t position) {
  std::vector<T> out;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (i != position) out.push_back(list[i]);
  return out;
}

}  // namespace kova::tuning::vav
