// The twelve stability rules in their order, the status each issue list gives and the
// saturating quality score.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tuning/stability_evaluation.h"

namespace kova::tuning {
namespace {

using baseline::BaselineStatus;
using workload::WorkloadStatus;

// A completed workload and a valid baseline with full coverage and no faults.
StabilityEvaluationInput clean_input() {
  // The starting point for each case: it raises no issue, so whatever a test sees afterwards comes
  // from its own change.
  StabilityEvaluationInput input;
  input.workload.status = WorkloadStatus::Completed;
  input.workload.iterations = 1000;
  input.workload.memory_checks = 12;
  input.baseline.run_id = "run-7";
  input.baseline.status = BaselineStatus::valid;
  input.baseline.quality_score = 100;
  // The last two ratios are far below 0.9 and still raise nothing, and a case below sets them to 0
  // with the same result. They are carried in the report without being judged.
  input.baseline.coverage = {1, 1, 1, 1, 0.5, 0.25};
  return input;
}

std::vector<std::string> codes_of(const StabilityEvaluationReport& report) {
  std::vector<std::string> codes;
  // Keeps the report's order, so comparing the codes also checks the order of the rules.
  for (const auto& issue : report.issues) codes.push_back(issue.code);
  return codes;
}

TEST(StabilityEvaluationTest, RulesStatusesAndScores) {
  using enum StabilityStatus;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the conversion also
    // fixes their auto parameter to the input type.
    void (*change)(StabilityEvaluationInput&);
    std::vector<std::string> codes;
    StabilityStatus status;
    int score;
  };
  // An error costs 20 points and a warning 5, so a rejected baseline with missing temperature
  // gives 100 - 40 = 60. Warnings leave the status valid. A missing-coverage error or an
  // insufficient baseline gives insufficient_data, even next to errors that alone would reject.
  // Short temperature is a mere warning on a valid baseline, while clock and power turn into
  // errors when the input requires them.
  const Case cases[] = {
      {"clean", [](auto&) {}, {}, valid, 100},
      {"ratios of exactly 0.9",
       [](auto& in) { in.baseline.coverage = {0.9, 0.9, 0.9, 0.9, 0, 0}; },
       {},
       valid,
       100},
      {"temperature 0.8999 on a valid baseline",
       [](auto& in) { in.baseline.coverage.temperature_ratio = 0.8999; },
       {"temperature_optional"},
       valid,
       95},
      {"temperature 0.5 on a rejected baseline",
       [](auto& in) {
         in.baseline.coverage.temperature_ratio = 0.5;
         in.baseline.status = BaselineStatus::rejected;
       },
       {"baseline_rejected", "temperature_missing"},
       insufficient_data,
       60},
      {"effective clock short, not required",
       [](auto& in) { in.baseline.coverage.effective_clock_ratio = 0.5; },
       {"effective_clock_unavailable"},
       valid,
       95},
      {"effective clock short, required",
       [](auto& in) {
         in.baseline.coverage.effective_clock_ratio = 0.5;
         in.require_effective_clock = true;
       },
       {"effective_clock_missing"},
       insufficient_data,
       80},
      {"power short, required, workload cancelled",
       [](auto& in) {
         in.baseline.coverage.power_ratio = 0.5;
         in.require_package_power = true;
         in.workload.status = WorkloadStatus::Cancelled;
       },
       {"workload_cancelled", "package_power_missing"},
       insufficient_data,
       60},
      {"power short, not required",
       [](auto& in) { in.baseline.coverage.power_ratio = 0.5; },
       {"package_power_unavailable"},
       valid,
       95},
      {"cancelled",
       [](auto& in) { in.workload.status = WorkloadStatus::Cancelled; },
       {"workload_cancelled"},
       rejected,
       80},
      {"error",
       [](auto& in) { in.workload.status = WorkloadStatus::Error; },
       {"workload_failed"},
       rejected,
       80},
      {"invalid",
       [](auto& in) { in.workload.status = WorkloadStatus::Invalid; },
       {"workload_failed"},
       rejected,
       80},
      {"reported clock short",
       [](auto& in) { in.baseline.coverage.reported_clock_ratio = 0.1; },
       {"reported_clock_missing"},
       insufficient_data,
       80},
      {"no iterations after coverage issues",
       [](auto& in) {
         in.workload.iterations = 0;
         in.baseline.coverage.power_ratio = 0;
       },
       {"package_power_unavailable", "no_work_performed"},
       rejected,
       75},
      {"only a reboot observation",
       [](auto& in) { in.baseline.faults.reboot_observations = 1; },
       {"abnormal_termination"},
       rejected,
       80},
      {"only an unexpected exit",
       [](auto& in) { in.baseline.faults.unexpected_exits = 2; },
       {"abnormal_termination"},
       rejected,
       80},
      {"insufficient baseline",
       [](auto& in) { in.baseline.status = BaselineStatus::insufficient_data; },
       {"baseline_insufficient"},
       insufficient_data,
       80},
      // A failure with short coverage still reads as missing data; every error is listed.
      {"checksum and WHEA errors with short reported clock",
       [](auto& in) {
         in.workload.checksum_mismatches = 1;
         in.baseline.faults.whea_errors = 1;
         in.baseline.coverage.reported_clock_ratio = 0;
       },
       {"checksum_mismatch", "whea_error", "reported_clock_missing"},
       insufficient_data,
       40},
      {"memory and test errors",
       [](auto& in) {
         in.workload.memory_mismatches = 3;
         in.baseline.faults.test_errors = 1;
       },
       {"memory_mismatch", "test_error"},
       rejected,
       60},
      {"30 less two errors stops at 0",
       [](auto& in) {
         in.baseline.quality_score = 30;
         in.workload.status = WorkloadStatus::Cancelled;
         in.workload.iterations = 0;
       },
       {"workload_cancelled", "no_work_performed"},
       rejected,
       0},
      {"255 stays 255", [](auto& in) { in.baseline.quality_score = 255; }, {}, valid, 255},
  };
  for (const Case& c : cases) {
    // A fresh input for each case, so that changes do not add up from one case to the next.
    StabilityEvaluationInput input = clean_input();
    c.change(input);
    const auto report = evaluate_stability(input);
    EXPECT_EQ(codes_of(report), c.codes) << c.name;
    EXPECT_EQ(report.status, c.status) << c.name;
    EXPECT_EQ(report.quality_score, c.score) << c.name;
  }
}

// Every rule at once: the table order, the severities and the details.
TEST(StabilityEvaluationTest, AllTwelveRulesInTableOrder) {
  StabilityEvaluationInput input = clean_input();
  input.workload.status = WorkloadStatus::Error;
  input.workload.checksum_mismatches = 1;
  input.workload.memory_mismatches = 1;
  input.workload.iterations = 0;
  input.baseline.status = BaselineStatus::rejected;
  // The last two counts are nonzero but add no issue of their own; the expected list below has one
  // entry for each of the three faults set to 1.
  input.baseline.faults = {1, 1, 1, 0, 5, 5};
  input.baseline.coverage = {0, 0, 0, 0, 0, 0};
  // High enough to absorb the full deduction, so the exact sum can be checked without reaching the
  // floor at 0.
  input.baseline.quality_score = 250;
  const auto report = evaluate_stability(input);
  using enum IssueSeverity;
  // Ten errors and two warnings. The order is part of the contract, since the vectors are compared
  // element by element, and the later checks index entries 9 and 10 directly.
  const std::vector<StabilityIssue> expected = {
      {"workload_failed", error, "固定工作量未完成确定性校验"},
      {"checksum_mismatch", error, "工作负载 checksum 校验失败"},
      {"memory_mismatch", error, "基础内存写后读校验失败"},
      {"baseline_rejected", error, "测量基线未通过质量门"},
      {"whea_error", error, "基线期间出现 WHEA 错误"},
      {"test_error", error, "基线期间出现测试错误"},
      {"abnormal_termination", error, "基线期间出现异常退出或重启"},
      {"temperature_missing", error, "温度覆盖不足，不能判断热稳定性"},
      {"reported_clock_missing", error, "Reported Clock 覆盖不足"},
      {"effective_clock_unavailable", warning,
       "Effective Clock 当前不可用，不能执行 Clock Stretching 结论"},
      {"package_power_unavailable", warning, "封装功耗当前不可用，不能执行功耗限制归因"},
      {"no_work_performed", error, "没有完成有效工作量"},
  };
  EXPECT_EQ(report.issues, expected);
  // Errors that would reject are present as well, but missing temperature and reported clock
  // coverage takes precedence.
  EXPECT_EQ(report.status, StabilityStatus::insufficient_data);
  EXPECT_EQ(report.quality_score, 40);  // 250 - 210
  // The deduction of 210, ten times 20 plus twice 5, now equals the score and lands exactly on 0.
  input.baseline.quality_score = 210;
  EXPECT_EQ(evaluate_stability(input).quality_score, 0);

  // Requiring both readings turns the two warnings into errors at the same positions, with other
  // codes and texts. Twelve errors cost 240, so the score starts at 255 to stay above 0.
  input.require_effective_clock = input.require_package_power = true;
  input.baseline.quality_score = 255;
  const auto required = evaluate_stability(input);
  EXPECT_EQ(required.issues[9].code, "effective_clock_missing");
  EXPECT_EQ(required.issues[9].detail, "当前要求 Effective Clock，但来源覆盖不足");
  EXPECT_EQ(required.issues[10].code, "package_power_missing");
  EXPECT_EQ(required.issues[10].detail, "当前要求封装功耗，但来源覆盖不足");
  EXPECT_EQ(required.quality_score, 15);  // 255 - 240
}

TEST(StabilityEvaluationTest, TheReportCopiesItsFigures) {
  StabilityEvaluationInput input = clean_input();
  // Two different bad statuses are set so that each must be copied from its own source. The
  // report's overall verdict does not replace them.
  input.workload.status = WorkloadStatus::Cancelled;
  input.baseline.status = BaselineStatus::rejected;
  const auto report = evaluate_stability(input);
  EXPECT_EQ(report.schema_version, 1u);
  EXPECT_EQ(report.run_id, "run-7");
  EXPECT_EQ(report.workload_status, WorkloadStatus::Cancelled);
  EXPECT_EQ(report.baseline_status, BaselineStatus::rejected);
  EXPECT_EQ(report.workload_iterations, 1000u);
  EXPECT_EQ(report.memory_checks, 12u);
  // Compares the whole coverage, including the two ratios that no rule looks at.
  EXPECT_EQ(report.sensor_coverage, input.baseline.coverage);
}

}  // namespace
}  // namespace kova::tuning
