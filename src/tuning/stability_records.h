#pragma once
// What the stability evaluation judges (a workload report and the baseline recorded
// during the same run) and its verdict. The report has one JSON form wherever it
// travels: the evaluate mode's output and the session documents.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/enumeration.h"
#include "json/record.h"
#include "tuning/baseline/report.h"
#include "tuning/issue_record.h"
#include "tuning/workload/workload_report.h"

namespace kova::tuning {

// The evaluation's verdict; the same strings as a baseline report's status, but its
// own type.
enum class StabilityStatus { valid, rejected, insufficient_data };

}  // namespace kova::tuning

template <>
struct kova::json::Enum<kova::tuning::StabilityStatus> {
  using S = kova::tuning::StabilityStatus;
  static constexpr std::pair<std::string_view, S> variants[] = {
      {"valid", S::valid}, {"rejected", S::rejected}, {"insufficient_data", S::insufficient_data}};
};

namespace kova::tuning {

struct StabilityIssueName {
  static constexpr std::string_view value = "StabilityIssue";
};
using StabilityIssue = IssueRecord<StabilityIssueName>;

// Only read, never written.
struct StabilityEvaluationInput {
  workload::WorkloadReport workload;
  baseline::BaselineReport baseline;
  // A short coverage is an error rather than a warning.
  bool require_effective_clock = false;
  bool require_package_power = false;

  static auto json_record() {
    using namespace kova::json;
    using S = StabilityEvaluationInput;
    return record<S>("StabilityEvaluationInput", field("workload", &S::workload),
                     field("baseline", &S::baseline),
                     field_or("require_effective_clock", &S::require_effective_clock, false),
                     field_or("require_package_power", &S::require_package_power, false));
  }
};

inline constexpr std::uint32_t kStabilityReportSchema = 1;

struct StabilityEvaluationReport {
  std::uint32_t schema_version = kStabilityReportSchema;
  std::string run_id;
  StabilityStatus status = StabilityStatus::insufficient_data;
  std::uint8_t quality_score = 0;
  workload::WorkloadStatus workload_status = workload::WorkloadStatus::Invalid;
  baseline::BaselineStatus baseline_status = baseline::BaselineStatus::insufficient_data;
  std::uint64_t workload_iterations = 0;
  std::uint64_t memory_checks = 0;
  baseline::SensorCoverage sensor_coverage;
  // In the order the evaluation raised them.
  std::vector<StabilityIssue> issues;

  bool operator==(const StabilityEvaluationReport&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = StabilityEvaluationReport;
    return record<S>("StabilityEvaluationReport", field("schema_version", &S::schema_version),
                     field("run_id", &S::run_id), field("status", &S::status),
                     field("quality_score", &S::quality_score),
                     field("workload_status", &S::workload_status),
                     field("baseline_status", &S::baseline_status),
                     field("workload_iterations", &S::workload_iterations),
                     field("memory_checks", &S::memory_checks),
                     field("sensor_coverage", &S::sensor_coverage), field("issues", &S::issues));
  }
};

// A whole input file: one input, only white space after it (a byte-order mark is not
// white space). The error is the JSON reader's message with its line and column.
Result<StabilityEvaluationInput> deserialize_stability_evaluation_input(std::string_view text);

}  // namespace kova::tuning
