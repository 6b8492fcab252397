#pragma once
// The records of a fixed-load sensor baseline run as the Vav measurements read them:
// one round's sensor readings and collection verdict, the workload it ran under, and
// the run around the rounds (plan, warm-up, repeatability).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.h"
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
};

// A sample whose reading failed carries only the sampler's message.
struct SensorSampleError {
  std::string message;

  bool operator==(const SensorSampleError&) const = default;
};

using SensorSample = std::variant<SensorSnapshot, SensorSampleError>;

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
};

struct SensorBaselineConfig {
  std::uint32_t rounds = 0;
  std::uint64_t duration_ms = 0;  // one round
  std::uint64_t interval_ms = 0;  // between samples

  bool operator==(const SensorBaselineConfig&) const = default;
};

struct ThermalWarmupReport {
  bool steady = false;
  std::optional<std::string> stop_reason;
  std::optional<double> temperature_drift_c;
  double drift_limit_c = 0;

  bool operator==(const ThermalWarmupReport&) const = default;
};

struct SensorBaselineRepeatability {
  bool load_normalized = false;
  bool repeatable = false;
  bool robustly_repeatable = false;
  std::optional<double> package_power_limit_w;
  double temperature_limit_c = 0;
  std::optional<double> effective_clock_limit_mhz;

  bool operator==(const SensorBaselineRepeatability&) const = default;
};

struct SensorBaselineReport {
  std::uint64_t started_at_unix_ms = 0;
  SensorBaselineConfig config;
  ThermalWarmupReport warmup;
  std::optional<double> peak_temperature_c;
  double thermal_limit_c = 0;
  std::vector<SensorBaselineRound> rounds;  // capture order
  std::uint32_t successful_rounds = 0;
  bool ready_for_hardware_tuning = false;
  std::string quality_status = "failed";
  SensorBaselineRepeatability repeatability;
  std::vector<std::string> issues;

  bool operator==(const SensorBaselineReport&) const = default;
};

}  // namespace kova::tuning::vav
