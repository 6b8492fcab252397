#pragma once
// Fills the gaps of a capture from an external sensor log: each sample takes the log
// row nearest to it in absolute (Unix) time, within a tolerance, and copies the
// readings it lacks; readings it has are never replaced. The log's timestamps must
// therefore be Unix milliseconds.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "tuning/baseline/capture.h"
#include "tuning/baseline/report.h"
#include "tuning/sensor_log/external_log.h"

namespace kova::tuning::sensor_log {

// The tolerance of the align mode; a difference equal to it still matches.
inline constexpr std::uint64_t SENSOR_LOG_ALIGNMENT_TOLERANCE_MS = 250;
inline constexpr std::uint32_t kSensorLogAlignmentSchema = 1;

struct SensorLogAlignment {
  std::uint32_t schema_version = kSensorLogAlignmentSchema;
  // Enough matched samples and temperature and power coverage after the filling.
  bool sensor_ready = false;
  double temperature_coverage_ratio = 0;
  double power_coverage_ratio = 0;
  std::string source;
  std::uint64_t tolerance_ms = 0;
  std::uint64_t capture_samples = 0;
  std::uint64_t matched_samples = 0;
  std::uint64_t unmatched_samples = 0;
  // Samples whose reading was filled from the log.
  std::uint64_t temperature_matches = 0;
  std::uint64_t power_matches = 0;
  std::uint64_t reported_clock_matches = 0;
  std::uint64_t effective_clock_matches = 0;
  // The largest difference among matched samples.
  std::optional<std::uint64_t> maximum_delta_ms;

  bool operator==(const SensorLogAlignment&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = SensorLogAlignment;
    return record<S>("SensorLogAlignment", field("schema_version", &S::schema_version),
                     field("sensor_ready", &S::sensor_ready),
                     field("temperature_coverage_ratio", &S::temperature_coverage_ratio),
                     field("power_coverage_ratio", &S::power_coverage_ratio),
                     field("source", &S::source), field("tolerance_ms", &S::tolerance_ms),
                     field("capture_samples", &S::capture_samples),
                     field("matched_samples", &S::matched_samples),
                     field("unmatched_samples", &S::unmatched_samples),
                     field("temperature_matches", &S::temperature_matches),
                     field("power_matches", &S::power_matches),
                     field("reported_clock_matches", &S::reported_clock_matches),
                     field("effective_clock_matches", &S::effective_clock_matches),
                     optional_field("maximum_delta_ms", &S::maximum_delta_ms));
  }
};

struct AlignedCapture {
  baseline::BaselineCapture capture;
  SensorLogAlignment alignment;
};

// The align mode's output.
struct SensorLogAlignmentDocument {
  baseline::BaselineCapture capture;
  SensorLogAlignment report;
  baseline::BaselineReport baseline;

  static auto json_record() {
    using namespace kova::json;
    using S = SensorLogAlignmentDocument;
    return record<S>("SensorLogAlignmentDocument", field("capture", &S::capture),
                     field("report", &S::report), field("baseline", &S::baseline));
  }
};

// The completed capture (its source's adapter gains "+external_csv", its version
// becomes "1") with the figures of the alignment, or why the two cannot be aligned.
Result<AlignedCapture> align_external_sensor_log(baseline::BaselineCapture capture,
                                                 const ExternalSensorLog& log,
                                                 std::uint64_t tolerance_ms);

}  // namespace kova::tuning::sensor_log
