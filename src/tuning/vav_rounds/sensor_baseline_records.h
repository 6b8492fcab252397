#pragma once
// The records of a fixed-load sensor baseline run as the Vav measurements read them:
// one round's sensor readings and collection verdict, the workload it ran under, and
// the run around the rounds (plan, warm-up, repeatability).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/externally_tagged.h"
#include "json/record.h"
#include "tuning/fault_evidence.h"
#include "tuning/workload/workload_report.h"

namespace kova::tuning::vav {

// One reading of the sampler; every metric may be missing from a reading.
struct SensorSnapshot {
  std::uint64_t offset_ms = 0;  // from the start of the round's collection
  std::optional<double> cpu_temperature_c;
  std::optional<double> package_power_w;
  std::optional<double> effective_clock_mhz;
  std::optional<double> cpu_utilization_pct;  // processor utility
  std::optional<double> reported_clock_mhz;

  bool operator==(const SensorSnapshot&) const = default;
  static constexpr std::string_view json_variant = "Reading";
  static auto json_record() {
    using namespace kova::json;
    using S = SensorSnapshot;
    return record<S>("SensorSnapshot", field("offset_ms", &S::offset_ms),
                     optional_field("cpu_temperature_c", &S::cpu_temperature_c),
                     optional_field("package_power_w", &S::package_power_w),
                     optional_field("effective_clock_mhz", &S::effective_clock_mhz),
                     optional_field("cpu_utilization_pct", &S::cpu_utilization_pct),
                     optional_field("reported_clock_mhz", &S::reported_clock_mhz));
  }
};

// A sample whose reading failed carries only the sampler's message.
struct SensorSampleError {
  std::string message;

  bool operator==(const SensorSampleError&) const = default;
  static constexpr std::string_view json_variant = "Error";
  static auto json_record() {
    return json::record<SensorSampleError>("SensorSampleError",
                                           json::field("message", &SensorSampleError::message));
  }
};

using SensorSample = std::variant<SensorSnapshot, SensorSampleError>;

}  // namespace kova::tuning::vav

template <>
struct kova::json::ExternallyTagged<kova::tuning::vav::SensorSample> {
  static constexpr std::string_view name = "SensorSample";
};

namespace kova::tuning::vav {

// The share (0..1) of a round's samples that carried each metric.
struct SensorMetricCoverage {
  double temperature_ratio = 0;
  double package_power_ratio = 0;
  double reported_clock_ratio = 0;
  double effective_clock_ratio = 0;
  double cpu_utilization_ratio = 0;

  bool operator==(const SensorMetricCoverage&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = SensorMetricCoverage;
    return record<S>("SensorMetricCoverage", field("temperature_ratio", &S::temperature_ratio),
                     field("package_power_ratio", &S::package_power_ratio),
                     field("reported_clock_ratio", &S::reported_clock_ratio),
                     field("effective_clock_ratio", &S::effective_clock_ratio),
                     field("cpu_utilization_ratio", &S::cpu_utilization_ratio));
  }
};

struct SensorCollectionReport {
  std::vector<SensorSample> samples;  // capture order
  std::uint64_t error_count = 0;
  std::optional<std::string> stop_reason;  // set when the collection stopped early
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t actual_duration_ms = 0;
  SensorMetricCoverage coverage;
  bool ready_for_hardware_tuning = false;

  bool operator==(const SensorCollectionReport&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = SensorCollectionReport;
    return record<S>(
        "SensorCollectionReport", field("samples", &S::samples),
        field("error_count", &S::error_count), optional_field("stop_reason", &S::stop_reason),
        field("started_at_unix_ms", &S::started_at_unix_ms),
        field("actual_duration_ms", &S::actual_duration_ms), field("coverage", &S::coverage),
        field("ready_for_hardware_tuning", &S::ready_for_hardware_tuning));
  }
};

// The fixed load's progress during one round.
struct WorkloadWindow {
  std::uint64_t elapsed_ms = 0;
  std::uint64_t iterations = 0;
  double iterations_per_second = 0;

  bool operator==(const WorkloadWindow&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = WorkloadWindow;
    return record<S>("WorkloadWindow", field("elapsed_ms", &S::elapsed_ms),
                     field("iterations", &S::iterations),
                     field("iterations_per_second", &S::iterations_per_second));
  }
};

struct SensorBaselineRound {
  std::uint32_t index = 0;  // 1-based position in the run
  SensorCollectionReport report;
  workload::WorkloadReport workload;
  std::optional<WorkloadWindow> workload_window;

  bool operator==(const SensorBaselineRound&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = SensorBaselineRound;
    return record<S>("SensorBaselineRound", field("index", &S::index), field("report", &S::report),
                     field("workload", &S::workload),
                     optional_field("workload_window", &S::workload_window));
  }
};

struct SensorBaselineConfig {
  std::uint32_t rounds = 0;
  std::uint64_t duration_ms = 0;  // one round
  std::uint64_t interval_ms = 0;  // between samples

  bool operator==(const SensorBaselineConfig&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = SensorBaselineConfig;
    return record<S>("SensorBaselineConfig", field("rounds", &S::rounds),
                     field("duration_ms", &S::duration_ms), field("interval_ms", &S::interval_ms));
  }
};

struct ThermalWarmupReport {
  bool steady = false;
  std::optional<std::string> stop_reason;
  std::optional<double> temperature_drift_c;
  double drift_limit_c = 0;

  bool operator==(const ThermalWarmupReport&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = ThermalWarmupReport;
    return record<S>("ThermalWarmupReport", field("steady", &S::steady),
                     optional_field("stop_reason", &S::stop_reason),
                     optional_field("temperature_drift_c", &S::temperature_drift_c),
                     field("drift_limit_c", &S::drift_limit_c));
  }
};

struct SensorBaselineRepeatability {
  bool load_normalized = false;
  bool repeatable = false;
  bool robustly_repeatable = false;
  std::optional<double> package_power_limit_w;
  double temperature_limit_c = 0;
  std::optional<double> effective_clock_limit_mhz;

  bool operator==(const SensorBaselineRepeatability&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = SensorBaselineRepeatability;
    return record<S>("SensorBaselineRepeatability", field("load_normalized", &S::load_normalized),
                     field("repeatable", &S::repeatable),
                     field("robustly_repeatable", &S::robustly_repeatable),
                     optional_field("package_power_limit_w", &S::package_power_limit_w),
                     field("temperature_limit_c", &S::temperature_limit_c),
                     optional_field("effective_clock_limit_mhz", &S::effective_clock_limit_mhz));
  }
};

enum class BaselineQualityStatus { passed, borderline_passed, retest_recommended, failed };

}  // namespace kova::tuning::vav

template <>
struct kova::json::Enum<kova::tuning::vav::BaselineQualityStatus> {
  using S = kova::tuning::vav::BaselineQualityStatus;
  static constexpr std::pair<std::string_view, S> variants[] = {
      {"passed", S::passed},
      {"borderline_passed", S::borderline_passed},
      {"retest_recommended", S::retest_recommended},
      {"failed", S::failed}};
};

namespace kova::tuning::vav {

struct SensorBaselineReport {
  std::uint64_t started_at_unix_ms = 0;
  SensorBaselineConfig config;
  ThermalWarmupReport warmup;
  std::optional<double> peak_temperature_c;
  double thermal_limit_c = 0;
  std::vector<SensorBaselineRound> rounds;  // capture order
  std::uint32_t successful_rounds = 0;
  bool ready_for_hardware_tuning = false;
  BaselineQualityStatus quality_status = BaselineQualityStatus::failed;
  SensorBaselineRepeatability repeatability;
  FaultDelta fault_delta;
  std::vector<std::string> issues;

  bool operator==(const SensorBaselineReport&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = SensorBaselineReport;
    return record<S>("SensorBaselineReport", field("started_at_unix_ms", &S::started_at_unix_ms),
                     field("config", &S::config), field("warmup", &S::warmup),
                     optional_field("peak_temperature_c", &S::peak_temperature_c),
                     field("thermal_limit_c", &S::thermal_limit_c), field("rounds", &S::rounds),
                     field("successful_rounds", &S::successful_rounds),
                     field("ready_for_hardware_tuning", &S::ready_for_hardware_tuning),
                     field("quality_status", &S::quality_status),
                     field("repeatability", &S::repeatability),
                     field("fault_delta", &S::fault_delta), field("issues", &S::issues));
  }
};

}  // namespace kova::tuning::vav
