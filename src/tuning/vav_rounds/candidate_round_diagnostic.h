#pragma once
// One measured round of a Vav candidate run as its history keeps it: timing, counts,
// coverage, the four round figures, the thermal trend and how the workload ended. The
// same seventeen keys serve the stored rounds of a baseline attempt.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/record.h"
#include "tuning/vav_rounds/sensor_baseline_records.h"
#include "tuning/vav_rounds/thermal_trace.h"

namespace kova::tuning::vav {

struct IntelVavCandidateRoundDiagnostic {
  std::optional<ThermalTrace> thermal_trace;
  std::optional<WorkloadWindow> workload_window;
  std::uint32_t index = 0;
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t actual_duration_ms = 0;
  std::uint64_t sample_count = 0;  // error entries included
  std::uint64_t error_count = 0;
  std::optional<std::string> stop_reason;
  bool ready_for_hardware_tuning = false;
  SensorMetricCoverage coverage;
  std::optional<double> temperature_p95_c;
  std::optional<double> package_power_p95_w;
  std::optional<double> effective_clock_median_mhz;
  std::optional<double> cpu_utilization_p95_pct;
  workload::WorkloadStatus workload_status = workload::WorkloadStatus::Invalid;
  std::uint64_t workload_elapsed_ms = 0;
  std::uint64_t workload_iterations = 0;

  bool operator==(const IntelVavCandidateRoundDiagnostic&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = IntelVavCandidateRoundDiagnostic;
    return record<S>(
        "IntelVavCandidateRoundDiagnostic", optional_field("thermal_trace", &S::thermal_trace),
        optional_field("workload_window", &S::workload_window), field("index", &S::index),
        field("started_at_unix_ms", &S::started_at_unix_ms),
        field("actual_duration_ms", &S::actual_duration_ms),
        field("sample_count", &S::sample_count), field("error_count", &S::error_count),
        optional_field("stop_reason", &S::stop_reason),
        field("ready_for_hardware_tuning", &S::ready_for_hardware_tuning),
        field("coverage", &S::coverage), optional_field("temperature_p95_c", &S::temperature_p95_c),
        optional_field("package_power_p95_w", &S::package_power_p95_w),
        optional_field("effective_clock_median_mhz", &S::effective_clock_median_mhz),
        optional_field("cpu_utilization_p95_pct", &S::cpu_utilization_p95_pct),
        field("workload_status", &S::workload_status),
        field("workload_elapsed_ms", &S::workload_elapsed_ms),
        field("workload_iterations", &S::workload_iterations));
  }
};

// Stored rounds of a baseline attempt carry the same record.
using BaselineRoundDiagnostic = IntelVavCandidateRoundDiagnostic;

IntelVavCandidateRoundDiagnostic candidate_round_diagnostic(const SensorBaselineRound& round);

json::Value serialize_candidate_round_diagnostic(const IntelVavCandidateRoundDiagnostic& round);

// One stored round, an object (any key order, unknown keys skipped) or an array of the
// seventeen values in order. The candidate history and the baseline attempt history
// read their rounds through it, so both key sets stay one.
Result<BaselineRoundDiagnostic> decode_baseline_round_diagnostic(const json::Value& round);

// Every element of the array through the reader above; the first refusal fails the list.
Result<std::vector<IntelVavCandidateRoundDiagnostic>> read_candidate_round_diagnostics(
    const json::Value& rounds);

}  // namespace kova::tuning::vav
