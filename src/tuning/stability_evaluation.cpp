#include "tuning/stability_evaluation.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace kova::tuning {
namespace {

using baseline::BaselineStatus;
using workload::WorkloadStatus;

constexpr double kCoverageThreshold = 0.9;

// Errors that say evidence is missing rather than that something failed.
constexpr std::array<std::string_view, 5> kDataErrors = {
    "baseline_insufficient", "temperature_missing", "reported_clock_missing",
    "effective_clock_missing", "package_power_missing"};

bool short_coverage(double ratio) { return ratio < kCoverageThreshold; }

bool is_error(const StabilityIssue& issue) { return issue.severity == IssueSeverity::error; }

bool is_data_error(const StabilityIssue& issue) {
  return is_error(issue) && std::ranges::find(kDataErrors, issue.code) != kDataErrors.end();
}

std::vector<StabilityIssue> raise_stability_issues(const StabilityEvaluationInput& input) {
  using enum IssueSeverity;
  std::vector<StabilityIssue> issues;
  const auto raise = [&](const char* code, IssueSeverity severity, const char* detail) {
    issues.push_back({code, severity, detail});
  };
  const workload::WorkloadReport& work = input.workload;
  const baseline::BaselineReport& base = input.baseline;
  const baseline::SensorCoverage& coverage = base.coverage;
  const baseline::FaultSummary& faults = base.faults;

  if (work.status == WorkloadStatus::Error || work.status == WorkloadStatus::Invalid)
    raise("workload_failed", error, "固定工作量未完成确定性校验");
  else if (work.status == WorkloadStatus::Cancelled)
    raise("workload_cancelled", error, "固定工作量被取消，结果不能用于稳定性结论");
  if (work.checksum_mismatches > 0) raise("checksum_mismatch", error, "工作负载 checksum 校验失败");
  if (work.memory_mismatches > 0) raise("memory_mismatch", error, "基础内存写后读校验失败");
  if (base.status == BaselineStatus::rejected)
    raise("baseline_rejected", error, "测量基线未通过质量门");
  else if (base.status == BaselineStatus::insufficient_data)
    raise("baseline_insufficient", error, "测量基线缺少关键数据");
  if (faults.whea_errors > 0) raise("whea_error", error, "基线期间出现 WHEA 错误");
  if (faults.test_errors > 0) raise("test_error", error, "基线期间出现测试错误");
  if (faults.unexpected_exits > 0 || faults.reboot_observations > 0)
    raise("abnormal_termination", error, "基线期间出现异常退出或重启");
  // Temperature has no flag of its own: it is required exactly when the baseline
  // itself is not valid.
  if (short_coverage(coverage.temperature_ratio)) {
    if (base.status != BaselineStatus::valid)
      raise("temperature_missing", error, "温度覆盖不足，不能判断热稳定性");
    else
      raise("temperature_optional", warning, "当前阶段未要求温度数据，不能判断热稳定性");
  }
  if (short_coverage(coverage.reported_clock_ratio))
    raise("reported_clock_missing", error, "Reported Clock 覆盖不足");
  if (short_coverage(coverage.effective_clock_ratio)) {
    if (input.require_effective_clock)
      raise("effective_clock_missing", error, "当前要求 Effective Clock，但来源覆盖不足");
    else
      raise("effective_clock_unavailable", warning,
            "Effective Clock 当前不可用，不能执行 Clock Stretching 结论");
  }
  if (short_coverage(coverage.power_ratio)) {
    if (input.require_package_power)
      raise("package_power_missing", error, "当前要求封装功耗，但来源覆盖不足");
    else
      raise("package_power_unavailable", warning, "封装功耗当前不可用，不能执行功耗限制归因");
  }
  if (work.iterations == 0) raise("no_work_performed", error, "没有完成有效工作量");
  return issues;
}

StabilityStatus stability_status(const std::vector<StabilityIssue>& issues) {
  if (std::ranges::any_of(issues, is_data_error)) return StabilityStatus::insufficient_data;
  if (std::ranges::any_of(issues, is_error)) return StabilityStatus::rejected;
  return StabilityStatus::valid;
}

// The baseline's score less 20 per error and 5 per warning, each step stopping at 0
// (unsigned 8-bit arithmetic, so each product is capped at 255 too).
std::uint8_t stability_score(std::uint8_t baseline_score,
                             const std::vector<StabilityIssue>& issues) {
  const auto errors = static_cast<unsigned>(std::ranges::count_if(issues, is_error));
  const auto warnings = static_cast<unsigned>(issues.size()) - errors;
  const auto less = [](unsigned score, unsigned count, unsigned each) {
    const unsigned penalty = std::min(255u, count * each);
    return score > penalty ? score - penalty : 0u;
  };
  return static_cast<std::uint8_t>(less(less(baseline_score, errors, 20), warnings, 5));
}

Result<StabilityEvaluationReport> evaluate_input(StabilityEvaluationInput input) {
  return evaluate_stability(std::move(input));
}

constexpr OfflineMode<StabilityEvaluationInput, StabilityEvaluationReport> kEvaluateMode = {
    kStabilityEvaluateMessages, deserialize_stability_evaluation_input, evaluate_input,
    json::encode<StabilityEvaluationReport>};

}  // namespace

StabilityEvaluationReport evaluate_stability(StabilityEvaluationInput input) {
  StabilityEvaluationReport report;
  report.issues = raise_stability_issues(input);
  report.status = stability_status(report.issues);
  report.quality_score = stability_score(input.baseline.quality_score, report.issues);
  report.run_id = std::move(input.baseline.run_id);
  report.workload_status = input.workload.status;
  report.baseline_status = input.baseline.status;
  report.workload_iterations = input.workload.iterations;
  report.memory_checks = input.workload.memory_checks;
  report.sensor_coverage = input.baseline.coverage;
  return report;
}

Result<void> run_hardware_stability_evaluate(platform::FileSystem& files,
                                             const std::string& input_path,
                                             const std::string& output_path) {
  return run_offline_mode(files, kEvaluateMode, input_path, output_path);
}

}  // namespace kova::tuning
