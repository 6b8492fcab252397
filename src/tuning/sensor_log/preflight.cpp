#include "tuning/sensor_log/preflight.h"

#include "tuning/decimal_text.h"

namespace kova::tuning::sensor_log {
namespace {

constexpr std::uint64_t kMinimumDurationMs = 10000;
constexpr double kMinimumCoverage = 0.9;

std::string coverage_issue(const char* metric, double ratio) {
  return std::string(metric) + "覆盖率 " + fixed_decimals(ratio * 100, 1) + "% 低于 90%";
}

}  // namespace

Result<SensorLogPreflightReport> preflight_external_sensor_log(const ExternalSensorLog& log) {
  if (log.rows.empty()) return fail("外部传感器日志没有数据行");
  SensorLogPreflightReport report;
  report.schema_version = log.schema_version;
  report.source = log.source;
  report.rows = log.rows.size();
  report.start_timestamp_ms = log.rows.front().timestamp_ms;
  report.end_timestamp_ms = log.rows.back().timestamp_ms;
  report.duration_ms = report.end_timestamp_ms > report.start_timestamp_ms
                           ? report.end_timestamp_ms - report.start_timestamp_ms
                           : 0;
  for (const ExternalSensorRow& row : log.rows) {
    report.temperature_rows += row.temperature_c.has_value();
    report.power_rows += row.package_power_w.has_value();
    report.reported_clock_rows += row.reported_clock_mhz.has_value();
    report.effective_clock_rows += row.effective_clock_mhz.has_value();
  }
  const auto rows = static_cast<double>(report.rows);
  report.temperature_coverage_ratio = static_cast<double>(report.temperature_rows) / rows;
  report.power_coverage_ratio = static_cast<double>(report.power_rows) / rows;

  if (report.duration_ms < kMinimumDurationMs) report.issues.push_back("日志持续时间少于 10 秒");
  if (report.temperature_coverage_ratio < kMinimumCoverage)
    report.issues.push_back(coverage_issue("温度", report.temperature_coverage_ratio));
  if (report.power_coverage_ratio < kMinimumCoverage)
    report.issues.push_back(coverage_issue("功耗", report.power_coverage_ratio));
  report.ready_for_alignment = report.issues.empty();
  report.status = report.ready_for_alignment ? SensorLogPreflightStatus::ready
                                             : SensorLogPreflightStatus::insufficient_data;
  return report;
}

}  // namespace kova::tuning::sensor_log
