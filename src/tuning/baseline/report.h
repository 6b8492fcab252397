/*
 * Defines the baseline report, the records nested in it and their JSON form. Each record lists its
 * members in json_record, which the JSON code uses for writing and reading alike, so the analyze
 * output can be read back by the compare mode. Optional members keep "not measured" apart from a
 * measured zero, and the quality checks and the run comparison treat the two differently. The
 * status and score are stored results: changing a figure or an issue afterwards does not update
 * them.
 */
#pragma once
// The verdict on one baseline capture: whether it can serve as a reference, how
// complete and regular its samples were, how temperature and clocks behaved under
// the fixed load, the faults seen and the quality issues found. One JSON form
// wherever a report travels (the analyze mode's output, the compare mode's input,
// the platform and stability reports, the session documents).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/enumeration.h"
#include "json/record.h"
#include "tuning/issue_record.h"
#include "tuning/sensor_source.h"

namespace kova::tuning::baseline {

// Also the verdict of the stability reports.
enum class BaselineStatus { valid, rejected, insufficient_data };

}  // namespace kova::tuning::baseline

// The specialization has to be declared outside the baseline namespace and before anything
// instantiates it for this type, hence the namespace being closed and reopened around it.
template <>
struct kova::json::Enum<kova::tuning::baseline::BaselineStatus> {
  using S = kova::tuning::baseline::BaselineStatus;
  // Pairs each JSON spelling with its value. A new status needs a row here as well as its
  // enumerator.
  static constexpr std::pair<std::string_view, S> variants[] = {
      {"valid", S::valid}, {"rejected", S::rejected}, {"insufficient_data", S::insufficient_data}};
};

namespace kova::tuning::baseline {

// Passes the record's name to IssueRecord as a type, since a string literal cannot be a template
// argument. A name type of its own also keeps these issues a distinct type from other IssueRecord
// instantiations.
struct QualityIssueName {
  static constexpr std::string_view value = "QualityIssue";
};
using QualityIssue = IssueRecord<QualityIssueName>;

// The quality checks judge only the load duration and the missing ratio of these figures, and the
// score only the ratio. The others inform the reader of the report.
struct TimingQuality {
  std::uint64_t duration_ms = 0;
  std::uint64_t load_duration_ms = 0;
  std::optional<double> interval_median_ms;
  std::optional<double> interval_p99_ms;
  // A fraction, not a percentage: 0.05 stands for 5%. In the score it costs up to 30 points,
  // reached at 1.0.
  double missing_ratio = 0;
  std::uint64_t dropped_samples = 0;
  std::uint64_t estimated_gap_samples = 0;

  // Doubles are compared exactly, so two equal records have identical figures, and a record
  // holding a NaN is unequal even to its own copy.
  bool operator==(const TimingQuality&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = TimingQuality;
    return record<S>("TimingQuality", field("duration_ms", &S::duration_ms),
                     field("load_duration_ms", &S::load_duration_ms),
                     optional_field("interval_median_ms", &S::interval_median_ms),
                     optional_field("interval_p99_ms", &S::interval_p99_ms),
                     field("missing_ratio", &S::missing_ratio),
                     field("dropped_samples", &S::dropped_samples),
                     field("estimated_gap_samples", &S::estimated_gap_samples));
  }
};

// Shares of all samples that are not dropped and carry each metric. Its holder names
// the member ("coverage" here, "sensor_coverage" in a stability report).
struct SensorCoverage {
  // Below 0.9 this raises a temperature coverage issue, an error or a warning depending on whether
  // the capture's configuration requires thermal data.
  double temperature_ratio = 0;
  // Recorded but not judged: it raises no quality issue and is left out of the score.
  double power_ratio = 0;
  // Like the temperature ratio, each of the remaining ones weighs a fifth of the coverage part of
  // the score. A metric absent throughout costs 20 / 5 = 4 points.
  double reported_clock_ratio = 0;
  double effective_clock_ratio = 0;
  double utilization_ratio = 0;
  double background_cpu_ratio = 0;

  bool operator==(const SensorCoverage&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = SensorCoverage;
    return record<S>("SensorCoverage", field("temperature_ratio", &S::temperature_ratio),
                     field("power_ratio", &S::power_ratio),
                     field("reported_clock_ratio", &S::reported_clock_ratio),
                     field("effective_clock_ratio", &S::effective_clock_ratio),
                     field("utilization_ratio", &S::utilization_ratio),
                     field("background_cpu_ratio", &S::background_cpu_ratio));
  }
};

// The signature is absent as a whole when none could be formed, which the quality checks treat as
// insufficient temperature coverage, whatever the ratio says.
struct ThermalSignature {
  std::optional<double> idle_temperature_c;
  std::optional<double> warmup_rise_c_per_minute;
  // The figure compared between runs: over the valid reports its range may be at most 3.0 °C and
  // its coefficient of variation at most 3%.
  double steady_temperature_median_c = 0;
  double steady_temperature_p95_c = 0;
  double steady_temperature_iqr_c = 0;
  // Checked against the configured maximum temperature. A peak equal to the maximum passes.
  double peak_temperature_c = 0;
  std::optional<std::uint64_t> cooldown_recovery_ms;

  bool operator==(const ThermalSignature&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = ThermalSignature;
    return record<S>("ThermalSignature",
                     optional_field("idle_temperature_c", &S::idle_temperature_c),
                     optional_field("warmup_rise_c_per_minute", &S::warmup_rise_c_per_minute),
                     field("steady_temperature_median_c", &S::steady_temperature_median_c),
                     field("steady_temperature_p95_c", &S::steady_temperature_p95_c),
                     field("steady_temperature_iqr_c", &S::steady_temperature_iqr_c),
                     field("peak_temperature_c", &S::peak_temperature_c),
                     optional_field("cooldown_recovery_ms", &S::cooldown_recovery_ms));
  }
};

// An absent result means that no verdict was reached and raises a warning. A result with detected
// false means the clocks were evaluated and raises nothing.
struct ClockStretchResult {
  std::uint64_t evaluated_samples = 0;
  // Effective clock over reported clock, so 3600 MHz against 4000 MHz is 0.9. Between valid runs
  // it may spread by at most 0.03: 0.96 and 0.98 agree, 0.93 and 0.98 do not.
  double median_effective_to_reported_ratio = 0;
  double below_threshold_fraction = 0;
  bool detected = false;

  bool operator==(const ClockStretchResult&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = ClockStretchResult;
    return record<S>(
        "ClockStretchResult", field("evaluated_samples", &S::evaluated_samples),
        field("median_effective_to_reported_ratio", &S::median_effective_to_reported_ratio),
        field("below_threshold_fraction", &S::below_threshold_fraction),
        field("detected", &S::detected));
  }
};

// For the quality checks only zero or nonzero matters: forty WHEA errors cost the same as one.
struct FaultSummary {
  std::uint32_t whea_errors = 0;
  std::uint32_t test_errors = 0;
  // This and the reboot count raise the same error, once.
  std::uint64_t unexpected_exits = 0;
  std::uint64_t reboot_observations = 0;
  // Either limit count raises only a warning, so a run that met a limit can still be valid.
  std::uint64_t thermal_limit_samples = 0;
  std::uint64_t other_limit_samples = 0;

  bool operator==(const FaultSummary&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = FaultSummary;
    return record<S>("FaultSummary", field("whea_errors", &S::whea_errors),
                     field("test_errors", &S::test_errors),
                     field("unexpected_exits", &S::unexpected_exits),
                     field("reboot_observations", &S::reboot_observations),
                     field("thermal_limit_samples", &S::thermal_limit_samples),
                     field("other_limit_samples", &S::other_limit_samples));
  }
};

inline constexpr std::uint32_t kBaselineReportSchema = 1;

struct BaselineReport {
  // Read as any unsigned 32-bit value; the analysis writes 1.
  std::uint32_t schema_version = kBaselineReportSchema;
  std::string run_id;
  // The defaults are the cautious ones: a report nobody has judged is not valid, so
  // compare_baselines skips it.
  BaselineStatus status = BaselineStatus::insufficient_data;
  std::uint8_t quality_score = 0;
  SensorSource sensor_source;
  SensorCoverage coverage;
  TimingQuality timing;
  // A run without a signature can still be valid if thermal data was not required. It then counts
  // as an accepted run in the comparison but contributes no temperature.
  std::optional<ThermalSignature> thermal;
  std::optional<ClockStretchResult> clock_stretching;
  // When absent, this raises an error and makes the status insufficient_data. When merely too low,
  // it leads to rejection unless temperature data is also lacking.
  std::optional<double> load_utilization_median_pct;
  std::optional<double> background_cpu_median_pct;
  std::optional<double> background_cpu_p95_pct;
  FaultSummary faults;
  // In the order the analysis raised them.
  std::vector<QualityIssue> issues;

  bool operator==(const BaselineReport&) const = default;

  // The quoted names are the document format. A member can be renamed freely in C++, but changing
  // its quoted name cuts off reports already written.
  static auto json_record() {
    using namespace kova::json;
    using S = BaselineReport;
    return record<S>("BaselineReport", field("schema_version", &S::schema_version),
                     field("run_id", &S::run_id), field("status", &S::status),
                     field("quality_score", &S::quality_score),
                     field("sensor_source", &S::sensor_source), field("coverage", &S::coverage),
                     field("timing", &S::timing), optional_field("thermal", &S::thermal),
                     optional_field("clock_stretching", &S::clock_stretching),
                     optional_field("load_utilization_median_pct", &S::load_utilization_median_pct),
                     optional_field("background_cpu_median_pct", &S::background_cpu_median_pct),
                     optional_field("background_cpu_p95_pct", &S::background_cpu_p95_pct),
                     field("faults", &S::faults), field("issues", &S::issues));
  }
};

// Whole documents: one report, or a report set (a JSON array of reports, read in
// order, the first failing element failing the set). Only white space may follow.
Result<BaselineReport> deserialize_baseline_report(std::string_view text);
// An empty array gives an empty set, which the comparison answers with zero accepted runs and not
// repeatable.
Result<std::vector<BaselineReport>> deserialize_baseline_report_set(std::string_view text);

}  // namespace kova::tuning::baseline
