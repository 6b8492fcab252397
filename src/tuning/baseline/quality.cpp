/*
 * Turns a report's measured figures into quality issues, a status and a score.
 * raise_quality_issues compares the figures with the configured limits, while baseline_status and
 * quality_score work from the list in report.issues. That list must therefore be stored first:
 * with it still empty, the status would come out valid and the score would carry no issue penalty.
 * The report itself is not modified here.
 */
#include "tuning/baseline/quality.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tuning/decimal_text.h"

namespace kova::tuning::baseline {
namespace {

// Compared with a strict less-than, so exactly 0.9 is enough. It applies to the coverage of the
// whole run, not of the steady window.
constexpr double kSteadyCoverageRatio = 0.9;

// No thermal signature, or under nine tenths of the samples with a temperature.
bool low_temperature_coverage(const BaselineReport& report) {
  return !report.thermal || report.coverage.temperature_ratio < kSteadyCoverageRatio;
}

bool is_error(const QualityIssue& issue) { return issue.severity == IssueSeverity::error; }

}  // namespace

// The load sample count comes in separately because the report has no field for it. The order of
// the checks is the order of the issues.
std::vector<QualityIssue> raise_quality_issues(const BaselineReport& report,
                                               const BaselineConfig& config,
                                               std::uint64_t load_samples) {
  using enum IssueSeverity;
  std::vector<QualityIssue> issues;
  const auto raise = [&](const char* code, IssueSeverity severity, std::string detail) {
    issues.push_back({code, severity, std::move(detail)});
  };
  const TimingQuality& timing = report.timing;
  const FaultSummary& faults = report.faults;

  // Limits are inclusive here and below: with a minimum of 120, 120 samples pass and 119 raise the
  // issue.
  if (load_samples < config.minimum_load_samples)
    raise("load_samples_insufficient", error,
          "有效负载样本 " + std::to_string(load_samples) + "，低于要求 " +
              std::to_string(config.minimum_load_samples));
  if (timing.load_duration_ms < config.minimum_load_duration_ms)
    raise("load_duration_insufficient", error,
          "负载持续 " + std::to_string(timing.load_duration_ms) + " ms，低于要求 " +
              std::to_string(config.minimum_load_duration_ms) + " ms");
  // The ratio is a fraction and only the text is in percent: 0.0625 against a limit of 0.05 is
  // reported as 6.25%.
  if (timing.missing_ratio > config.maximum_missing_ratio)
    raise("sampling_loss_exceeded", error,
          "采集缺失率 " + fixed_decimals(100 * timing.missing_ratio, 2) + "% 超出限制");
  if (!report.load_utilization_median_pct)
    raise("utilization_sensor_missing", error, "缺少负载利用率数据");
  else if (*report.load_utilization_median_pct < config.minimum_load_utilization_median_pct)
    raise("workload_utilization_low", error,
          "负载 CPU 中位数仅 " + fixed_decimals(*report.load_utilization_median_pct, 1) + "%");
  const auto& median = report.background_cpu_median_pct;
  const auto& p95 = report.background_cpu_p95_pct;
  if ((median && *median > config.maximum_background_median_pct) ||
      (p95 && *p95 > config.maximum_background_p95_pct))
    raise("background_noise_exceeded", error, "后台 CPU 噪声超过基线质量门");
  // Only an absent median warns. An absent 95th percentile is just left out of the check above.
  if (!median) raise("background_sensor_missing", warning, "缺少后台 CPU 数据，无法量化环境噪声");
  if (low_temperature_coverage(report)) {
    if (config.require_thermal_data)
      raise("temperature_coverage_insufficient", error, "温度覆盖不足，不能形成散热稳态签名");
    else
      raise("temperature_coverage_optional", warning,
            "当前阶段不要求温度数据，不能形成散热稳态签名");
  }
  if (report.thermal && report.thermal->peak_temperature_c > config.maximum_temperature_c)
    raise("temperature_limit_exceeded", error, "峰值温度超过配置上限");
  if (faults.whea_errors != 0) raise("whea_error", error, "测试期间出现 WHEA 错误");
  if (faults.test_errors != 0) raise("test_error", error, "固定工作量返回校验错误");
  // Exits and reboots share one issue, so a run with both is penalised once.
  if (faults.unexpected_exits != 0 || faults.reboot_observations != 0)
    raise("abnormal_termination", error, "测试期间出现异常退出或重启");
  if (faults.thermal_limit_samples != 0)
    raise("thermal_limit_observed", warning, "测试期间观察到温度限制状态");
  if (faults.other_limit_samples != 0)
    raise("non_thermal_limit_observed", warning, "测试期间观察到功耗、电流、电压或可靠性限制状态");
  if (!report.clock_stretching)
    raise("clock_stretching_unavailable", warning, "时钟数据不足，未执行 Clock Stretching 判定");
  else if (report.clock_stretching->detected)
    raise("clock_stretching_detected", error, "有效时钟持续显著低于报告时钟");
  return issues;
}

BaselineStatus baseline_status(const BaselineReport& report, const BaselineConfig& config) {
  if (std::none_of(report.issues.begin(), report.issues.end(), is_error))
    return BaselineStatus::valid;
  // Tested before rejection, so missing data outweighs other errors: a run with a WHEA error and
  // no utilization figure is insufficient_data, not rejected.
  if (!report.load_utilization_median_pct ||
      (config.require_thermal_data && low_temperature_coverage(report)))
    return BaselineStatus::insufficient_data;
  return BaselineStatus::rejected;
}

std::uint8_t quality_score(const BaselineReport& report) {
  const auto errors = std::count_if(report.issues.begin(), report.issues.end(), is_error);
  // Whatever is not an error is counted as a warning.
  const auto warnings = static_cast<std::ptrdiff_t>(report.issues.size()) - errors;
  const SensorCoverage& c = report.coverage;
  // Power coverage does not count.
  const double covered =
      std::clamp((c.temperature_ratio + c.reported_clock_ratio + c.effective_clock_ratio +
                  c.utilization_ratio + c.background_cpu_ratio) /
                     5,
                 0.0, 1.0);
  // One error, two warnings, a missing ratio of 0.1 and 0.9 coverage of all five metrics cost 18 +
  // 10 + 3 + 2 = 33, giving a score of 67.
  const double penalty = 18.0 * static_cast<double>(errors) + 5.0 * static_cast<double>(warnings) +
                         30.0 * std::min(1.0, report.timing.missing_ratio) + 20.0 * (1 - covered);
  return static_cast<std::uint8_t>(std::round(std::clamp(100 - penalty, 0.0, 100.0)));
}

}  // namespace kova::tuning::baseline
