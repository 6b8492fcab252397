#include "tuning/sensor_log/alignment.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

namespace kova::tuning::sensor_log {
namespace {

constexpr double kReadyRatio = 0.9;

struct Reading {
  std::optional<double> baseline::BaselineSample::*sample;
  std::optional<double> ExternalSensorRow::*row;
  std::uint64_t SensorLogAlignment::*fills;
};

// In the order the readings are filled.
constexpr Reading kReadings[] = {
    {&baseline::BaselineSample::cpu_temperature_c, &ExternalSensorRow::temperature_c,
     &SensorLogAlignment::temperature_matches},
    {&baseline::BaselineSample::package_power_w, &ExternalSensorRow::package_power_w,
     &SensorLogAlignment::power_matches},
    {&baseline::BaselineSample::reported_clock_mhz, &ExternalSensorRow::reported_clock_mhz,
     &SensorLogAlignment::reported_clock_matches},
    {&baseline::BaselineSample::effective_clock_mhz, &ExternalSensorRow::effective_clock_mhz,
     &SensorLogAlignment::effective_clock_matches},
};

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The row nearest to `at`, the earlier one of two equally near; the rows rise
// strictly and there is at least one.
const ExternalSensorRow& nearest_row(const std::vector<ExternalSensorRow>& rows, std::uint64_t at) {
  const auto after = std::ranges::lower_bound(rows, at, {}, &ExternalSensorRow::timestamp_ms);
  if (after == rows.begin()) return *after;
  const auto before = std::prev(after);
  if (after == rows.end() ||
      distance(before->timestamp_ms, at) <= distance(after->timestamp_ms, at))
    return *before;
  return *after;
}

double share(std::uint64_t count, std::uint64_t of) {
  return of == 0 ? 0 : static_cast<double>(count) / static_cast<double>(of);
}

}  // namespace

Result<AlignedCapture> align_external_sensor_log(baseline::BaselineCapture capture,
                                                 const ExternalSensorLog& log,
                                                 std::uint64_t tolerance_ms) {
  if (log.schema_version != kExternalSensorLogSchema)
    return fail("不支持的外部传感器日志版本 " + std::to_string(log.schema_version));
  if (log.rows.empty()) return fail("外部传感器日志没有可匹配样本");
  if (!capture.started_at_unix_ms)
    return fail("采样报告缺少 started_at_unix_ms，拒绝进行绝对时间对齐");
  const std::uint64_t started = *capture.started_at_unix_ms;

  SensorLogAlignment alignment;
  alignment.source = log.source;
  alignment.tolerance_ms = tolerance_ms;
  for (baseline::BaselineSample& sample : capture.samples) {
    if (sample.elapsed_ms > std::numeric_limits<std::uint64_t>::max() - started)
      return fail("采样绝对时间戳溢出");
    const std::uint64_t at = started + sample.elapsed_ms;
    const ExternalSensorRow& row = nearest_row(log.rows, at);
    const std::uint64_t delta = distance(row.timestamp_ms, at);
    if (delta > tolerance_ms) {
      ++alignment.unmatched_samples;
      continue;
    }
    ++alignment.matched_samples;
    alignment.maximum_delta_ms = std::max(alignment.maximum_delta_ms.value_or(0), delta);
    for (const Reading& reading : kReadings) {
      if ((sample.*reading.sample).has_value() || !(row.*reading.row).has_value()) continue;
      sample.*reading.sample = row.*reading.row;
      ++(alignment.*reading.fills);
    }
  }
  capture.sensor_source.adapter += "+external_csv";
  capture.sensor_source.version = std::to_string(log.schema_version);

  const std::uint64_t samples = capture.samples.size();
  std::uint64_t with_temperature = 0, with_power = 0;
  for (const baseline::BaselineSample& sample : capture.samples) {
    with_temperature += sample.cpu_temperature_c.has_value();
    with_power += sample.package_power_w.has_value();
  }
  alignment.capture_samples = samples;
  alignment.temperature_coverage_ratio = share(with_temperature, samples);
  alignment.power_coverage_ratio = share(with_power, samples);
  // A capture without samples counts as one for the matched share.
  alignment.sensor_ready =
      alignment.temperature_coverage_ratio >= kReadyRatio &&
      alignment.power_coverage_ratio >= kReadyRatio &&
      share(alignment.matched_samples, std::max<std::uint64_t>(samples, 1)) >= kReadyRatio;
  return AlignedCapture{std::move(capture), std::move(alignment)};
}

}  // namespace kova::tuning::sensor_log
