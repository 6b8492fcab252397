#pragma once
// The thermal trend of one round's readings: medians of its first and second half,
// 5-second bins, and whether the readings came at an even pace.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"

namespace kova::tuning::vav {

struct ThermalBin {
  std::uint64_t offset_ms = 0;  // start of the bin
  std::uint64_t sample_count = 0;
  std::optional<double> temperature_median_c;
  std::optional<double> power_median_w;

  bool operator==(const ThermalBin&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = ThermalBin;
    return record<S>("ThermalBin", field("offset_ms", &S::offset_ms),
                     field("sample_count", &S::sample_count),
                     optional_field("temperature_median_c", &S::temperature_median_c),
                     optional_field("power_median_w", &S::power_median_w));
  }
};

struct ThermalTrace {
  std::optional<double> first_temperature_median_c;
  std::optional<double> second_temperature_median_c;
  std::optional<double> first_power_median_w;
  std::optional<double> second_power_median_w;
  std::optional<double> temperature_delta_c;
  std::optional<double> power_delta_w;
  std::optional<std::uint64_t> maximum_sample_gap_ms;
  bool cadence_valid = false;
  std::string direction = "insufficient_data";  // "rising", "falling", "flat"
  std::vector<ThermalBin> bins;

  bool operator==(const ThermalTrace&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = ThermalTrace;
    return record<S>("ThermalTrace",
                     optional_field("first_temperature_median_c", &S::first_temperature_median_c),
                     optional_field("second_temperature_median_c", &S::second_temperature_median_c),
                     optional_field("first_power_median_w", &S::first_power_median_w),
                     optional_field("second_power_median_w", &S::second_power_median_w),
                     optional_field("temperature_delta_c", &S::temperature_delta_c),
                     optional_field("power_delta_w", &S::power_delta_w),
                     optional_field("maximum_sample_gap_ms", &S::maximum_sample_gap_ms),
                     field("cadence_valid", &S::cadence_valid), field("direction", &S::direction),
                     field("bins", &S::bins));
  }
};

inline constexpr std::uint64_t kThermalBinMs = 5000;
inline constexpr double kThermalTrendStepC = 0.5;

// Fewer than four temperature readings give "insufficient_data"; otherwise the readings
// that carry a temperature are halved by count and the temperature delta of the half
// medians decides (±0.5 °C). Bins and cadence cover every reading.
ThermalTrace classify_thermal_trend(const SensorCollectionReport& report);

}  // namespace kova::tuning::vav
