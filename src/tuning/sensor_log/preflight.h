#pragma once
// Whether an external sensor log covers enough time and enough samples to be aligned
// with a capture: at least 10 s, and temperature and power in nine tenths of its
// rows. The clock columns are counted but not required.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/enumeration.h"
#include "json/record.h"
#include "tuning/sensor_log/external_log.h"

namespace kova::tuning::sensor_log {

enum class SensorLogPreflightStatus { ready, insufficient_data };

}  // namespace kova::tuning::sensor_log

template <>
struct kova::json::Enum<kova::tuning::sensor_log::SensorLogPreflightStatus> {
  using S = kova::tuning::sensor_log::SensorLogPreflightStatus;
  static constexpr std::pair<std::string_view, S> variants[] = {
      {"ready", S::ready}, {"insufficient_data", S::insufficient_data}};
};

namespace kova::tuning::sensor_log {

struct SensorLogPreflightReport {
  std::uint32_t schema_version = kExternalSensorLogSchema;
  std::string source;
  std::uint64_t rows = 0;
  std::uint64_t start_timestamp_ms = 0;
  std::uint64_t end_timestamp_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t temperature_rows = 0;
  std::uint64_t power_rows = 0;
  std::uint64_t reported_clock_rows = 0;
  std::uint64_t effective_clock_rows = 0;
  double temperature_coverage_ratio = 0;
  double power_coverage_ratio = 0;
  SensorLogPreflightStatus status = SensorLogPreflightStatus::insufficient_data;
  bool ready_for_alignment = false;
  // In the order of the checks.
  std::vector<std::string> issues;

  bool operator==(const SensorLogPreflightReport&) const = default;

  static auto json_record() {
    using namespace kova::json;
    using S = SensorLogPreflightReport;
    return record<S>(
        "SensorLogPreflightReport", field("schema_version", &S::schema_version),
        field("source", &S::source), field("rows", &S::rows),
        field("start_timestamp_ms", &S::start_timestamp_ms),
        field("end_timestamp_ms", &S::end_timestamp_ms), field("duration_ms", &S::duration_ms),
        field("temperature_rows", &S::temperature_rows), field("power_rows", &S::power_rows),
        field("reported_clock_rows", &S::reported_clock_rows),
        field("effective_clock_rows", &S::effective_clock_rows),
        field("temperature_coverage_ratio", &S::temperature_coverage_ratio),
        field("power_coverage_ratio", &S::power_coverage_ratio), field("status", &S::status),
        field("ready_for_alignment", &S::ready_for_alignment), field("issues", &S::issues));
  }
};

// Fails only for a log without rows.
Result<SensorLogPreflightReport> preflight_external_sensor_log(const ExternalSensorLog& log);

}  // namespace kova::tuning::sensor_log
