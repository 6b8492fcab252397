#pragma once
// The cross-round diagnostics of a read-only Vav observation: one record per captured
// round, the round each metric singles out, the margins left under the four limits,
// and the pattern with its sentence. Stored inside the quality report; every field is
// written (absent and non-finite values as null), objects read in any key order and
// arrays in field order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"
#include "tuning/vav_rounds/thermal_trace.h"

namespace kova::tuning::vav {

struct IntelVavQualityRoundDiagnostic {
  std::optional<WorkloadWindow> workload_window;
  std::optional<ThermalTrace> thermal_trace;
  std::uint32_t index = 0;  // 1-based
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t actual_duration_ms = 0;
  std::uint64_t sample_count = 0;  // error entries included
  double temperature_coverage = 0;
  double package_power_coverage = 0;
  double effective_clock_coverage = 0;
  bool ready_for_hardware_tuning = false;
  std::optional<std::string> stop_reason;
  std::optional<double> temperature_p95_c;
  std::optional<double> package_power_p95_w;
  std::optional<double> effective_clock_median_mhz;
  std::optional<double> cpu_utilization_p95_pct;
  std::optional<double> power_residual_w;
  std::optional<double> temperature_residual_c;

  bool operator==(const IntelVavQualityRoundDiagnostic&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = IntelVavQualityRoundDiagnostic;
    return record<S>("IntelVavQualityRoundDiagnostic",
                     optional_field("workload_window", &S::workload_window),
                     optional_field("thermal_trace", &S::thermal_trace), field("index", &S::index),
                     field("started_at_unix_ms", &S::started_at_unix_ms),
                     field("actual_duration_ms", &S::actual_duration_ms),
                     field("sample_count", &S::sample_count),
                     field("temperature_coverage", &S::temperature_coverage),
                     field("package_power_coverage", &S::package_power_coverage),
                     field("effective_clock_coverage", &S::effective_clock_coverage),
                     field("ready_for_hardware_tuning", &S::ready_for_hardware_tuning),
                     optional_field("stop_reason", &S::stop_reason),
                     optional_field("temperature_p95_c", &S::temperature_p95_c),
                     optional_field("package_power_p95_w", &S::package_power_p95_w),
                     optional_field("effective_clock_median_mhz", &S::effective_clock_median_mhz),
                     optional_field("cpu_utilization_p95_pct", &S::cpu_utilization_p95_pct),
                     optional_field("power_residual_w", &S::power_residual_w),
                     optional_field("temperature_residual_c", &S::temperature_residual_c));
  }
};

// The 1-based round each metric singles out; absent when none stands out.
struct IntelVavQualityAnomalies {
  std::optional<std::uint32_t> temperature_round;
  std::optional<std::uint32_t> package_power_round;
  std::optional<std::uint32_t> effective_clock_round;
  std::optional<std::uint32_t> cpu_utilization_round;
  std::optional<std::uint32_t> power_residual_round;
  std::optional<std::uint32_t> temperature_residual_round;
  std::optional<std::uint32_t> common_environment_round;

  bool operator==(const IntelVavQualityAnomalies&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = IntelVavQualityAnomalies;
    return record<S>("IntelVavQualityAnomalies",
                     optional_field("temperature_round", &S::temperature_round),
                     optional_field("package_power_round", &S::package_power_round),
                     optional_field("effective_clock_round", &S::effective_clock_round),
                     optional_field("cpu_utilization_round", &S::cpu_utilization_round),
                     optional_field("power_residual_round", &S::power_residual_round),
                     optional_field("temperature_residual_round", &S::temperature_residual_round),
                     optional_field("common_environment_round", &S::common_environment_round));
  }
};

// Limit minus measured range; negative when the limit is exceeded.
struct IntelVavQualityMargins {
  std::optional<double> adjusted_power_margin_w;
  std::optional<double> raw_temperature_margin_c;
  std::optional<double> adjusted_temperature_margin_c;
  std::optional<double> effective_clock_margin_mhz;

  bool operator==(const IntelVavQualityMargins&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = IntelVavQualityMargins;
    return record<S>(
        "IntelVavQualityMargins",
        optional_field("adjusted_power_margin_w", &S::adjusted_power_margin_w),
        optional_field("raw_temperature_margin_c", &S::raw_temperature_margin_c),
        optional_field("adjusted_temperature_margin_c", &S::adjusted_temperature_margin_c),
        optional_field("effective_clock_margin_mhz", &S::effective_clock_margin_mhz));
  }
};

struct IntelVavQualityDiagnostics {
  std::uint64_t reference_age_ms = 0;
  std::uint64_t reference_max_age_ms = 0;  // always written as 0
  std::optional<std::uint32_t> confirmation_excluded_round;
  std::string pattern;
  std::string summary;
  IntelVavQualityAnomalies anomalies;
  IntelVavQualityMargins margins;
  std::vector<IntelVavQualityRoundDiagnostic> rounds;  // round order

  bool operator==(const IntelVavQualityDiagnostics&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = IntelVavQualityDiagnostics;
    return record<S>("IntelVavQualityDiagnostics", field("reference_age_ms", &S::reference_age_ms),
                     field("reference_max_age_ms", &S::reference_max_age_ms),
                     optional_field("confirmation_excluded_round", &S::confirmation_excluded_round),
                     field("pattern", &S::pattern), field("summary", &S::summary),
                     field("anomalies", &S::anomalies), field("margins", &S::margins),
                     field("rounds", &S::rounds));
  }
};

// The same keys in the same order; only the white space differs.
std::string quality_diagnostics_pretty(const IntelVavQualityDiagnostics& diagnostics);
std::string quality_diagnostics_compact(const IntelVavQualityDiagnostics& diagnostics);

// From an object or an array of the eight fields; refusals name the record and field.
Result<IntelVavQualityDiagnostics> read_quality_diagnostics(const json::Value& value);

}  // namespace kova::tuning::vav
