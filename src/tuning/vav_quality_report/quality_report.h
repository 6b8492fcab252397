#pragma once
// The outcome of one read-only Vav observation as the document
// "intel-vav-quality.json" keeps it, and the two-hour gate that admits the Vav writes
// only after a recent report. Each observation replaces the document whole; the
// readers are silent, every defect reads as no report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "storage/atomic_writer.h"
#include "tuning/fault_evidence.h"
#include "tuning/vav_anomaly/quality_diagnostics.h"

namespace kova::platform {
struct Platform;
}

namespace kova::tuning::vav {

inline constexpr const char* kVavQualityReportFile = "intel-vav-quality.json";
inline constexpr std::uint32_t kVavQualityReportSchema = 7;
inline constexpr std::uint64_t kVavQualityReportMaxAgeMs = 7'200'000;
inline constexpr const char* kVavQualityReportFolderInvalid = "Vav 质量报告目录无效";

struct IntelVavQualityReport {
  std::uint32_t schema_version = kVavQualityReportSchema;
  std::string state;  // "passed" or "retest_recommended"
  std::uint64_t measured_at_unix_ms = 0;
  bool passed = false;
  std::uint32_t observation_seconds = 0;
  std::uint32_t interval_ms = 0;
  bool adaptive_rounds = false;
  bool confirmation_round_added = false;
  std::optional<std::uint32_t> excluded_round;  // 1-based
  std::uint32_t successful_rounds = 0;
  std::uint32_t total_rounds = 0;
  std::string quality_status;  // "PassedNormalized", "Passed", "BorderlinePassed", ...
  double temperature_coverage = 0;
  double package_power_coverage = 0;
  double effective_clock_coverage = 0;
  bool repeatable = false;
  bool robustly_repeatable = false;
  bool baseline_ready = false;
  bool warmup_steady = false;
  bool normalization_applied = false;
  std::optional<std::uint64_t> reference_baseline_started_at_unix_ms;
  std::optional<std::string> reference_source;
  std::optional<double> adjusted_power_range_w;
  std::optional<double> adjusted_temperature_range_c;
  std::optional<double> effective_clock_range_mhz;
  std::optional<IntelVavQualityDiagnostics> diagnostics;
  std::vector<std::string> gate_failures;  // sorted, no duplicates
  FaultDelta fault_delta;
  std::string detail;

  bool operator==(const IntelVavQualityReport&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = IntelVavQualityReport;
    return record<S>(
        "IntelVavQualityReport", field_or("schema_version", &S::schema_version, 0u),
        field("state", &S::state), field("measured_at_unix_ms", &S::measured_at_unix_ms),
        field("passed", &S::passed), field("observation_seconds", &S::observation_seconds),
        field("interval_ms", &S::interval_ms), field("adaptive_rounds", &S::adaptive_rounds),
        field_or("confirmation_round_added", &S::confirmation_round_added, false),
        optional_field("excluded_round", &S::excluded_round),
        field("successful_rounds", &S::successful_rounds), field("total_rounds", &S::total_rounds),
        field("quality_status", &S::quality_status),
        field("temperature_coverage", &S::temperature_coverage),
        field("package_power_coverage", &S::package_power_coverage),
        field("effective_clock_coverage", &S::effective_clock_coverage),
        field("repeatable", &S::repeatable), field("robustly_repeatable", &S::robustly_repeatable),
        field("baseline_ready", &S::baseline_ready), field("warmup_steady", &S::warmup_steady),
        field_or("normalization_applied", &S::normalization_applied, false),
        optional_field("reference_baseline_started_at_unix_ms",
                       &S::reference_baseline_started_at_unix_ms),
        optional_field("reference_source", &S::reference_source),
        optional_field("adjusted_power_range_w", &S::adjusted_power_range_w),
        optional_field("adjusted_temperature_range_c", &S::adjusted_temperature_range_c),
        optional_field("effective_clock_range_mhz", &S::effective_clock_range_mhz),
        optional_field("diagnostics", &S::diagnostics), field("gate_failures", &S::gate_failures),
        field("fault_delta", &S::fault_delta), field("detail", &S::detail));
  }
};

// <data folder>\hardware-tuning\intel-vav-quality.json
Result<std::string> vav_quality_report_path(platform::Environment& environment);

// The file's bytes: two-space indentation, keys in field order, no final newline.
std::string vav_quality_report_pretty(const IntelVavQualityReport& report);
// The same record as the discovery report embeds it.
std::string vav_quality_report_compact(const IntelVavQualityReport& report);

// A document's text as a report: none for a syntax or field error, a key given twice,
// or a schema of 0 (also when absent) or above 7.
std::optional<IntelVavQualityReport> parse_vav_quality_report(std::string_view text);

// Whether a report read passes the two-hour gate at `now_unix_ms`: schema 7, not
// measured later than now, at most 7,200,000 ms old. `passed` is the callers' to judge.
bool vav_quality_report_is_recent(const IntelVavQualityReport& report, std::uint64_t now_unix_ms);

// Through the atomic writer: the earlier document stays until the new one replaces it.
// The document always carries the current schema, 7.
Result<void> write_vav_quality_report(storage::AtomicWriter& writer,
                                      platform::Environment& environment,
                                      const IntelVavQualityReport& report);

std::optional<IntelVavQualityReport> read_vav_quality_report(platform::Environment& environment,
                                                             platform::FileSystem& files);

// The stored report when it passes the gate on the machine's system clock.
std::optional<IntelVavQualityReport> load_recent_vav_quality_report(platform::Platform& platform);

}  // namespace kova::tuning::vav
