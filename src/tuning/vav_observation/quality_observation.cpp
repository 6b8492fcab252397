#include "tuning/vav_observation/quality_observation.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "tuning/decimal_text.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/platform_inventory.h"
#include "tuning/power_limit/power_limit_readback.h"
#include "tuning/vav_anomaly/round_anomaly.h"
#include "tuning/vav_candidate/hard_safety.h"
#include "tuning/vav_candidate/reference_attempts.h"
#include "tuning/vav_load_calibration/load_calibration.h"
#include "tuning/vav_observation/observation_plan.h"
#include "tuning/vav_rounds/vav_collection.h"

namespace kova::tuning::vav {
namespace {

const char* quality_status_name(BaselineQualityStatus status) {
  switch (status) {
    case BaselineQualityStatus::passed: return "Passed";
    case BaselineQualityStatus::borderline_passed: return "BorderlinePassed";
    case BaselineQualityStatus::retest_recommended: return "RetestRecommended";
    case BaselineQualityStatus::failed: break;
  }
  return "Failed";
}

// The lowest ratio over the rounds, at most 1.0; NaN ratios are skipped.
double lowest_coverage(const std::vector<SensorBaselineRound>& rounds,
                       double SensorMetricCoverage::*ratio) {
  double lowest = 1.0;
  for (const SensorBaselineRound& round : rounds) {
    const double value = round.report.coverage.*ratio;
    if (!std::isnan(value)) lowest = std::min(lowest, value);
  }
  return lowest;
}

}  // namespace

VavObservationVerdict judge_vav_observation(const SensorBaselineReport& run,
                                            const VavRoundConfirmation& decision) {
  VavObservationVerdict v;
  const std::uint32_t rounds = run.config.rounds;
  v.hard_safety = vav_hard_safety_check(run, rounds);
  v.measurement_valid = run.warmup.steady;
  if (rounds == kObservationPlannedRounds && run.repeatability.repeatable &&
      !run.repeatability.load_normalized) {
    v.repeatable = true;
    v.raw_repeatability = true;
  } else if (rounds == kObservationPlannedRounds || decision.confirmation_excluded_round) {
    v.repeatable = decision.passed;
  }
  v.passed = v.hard_safety && v.measurement_valid && v.repeatable;

  std::vector<std::string>& failures = v.gate_failures;
  if (!v.hard_safety) {
    failures = run.issues;
    failures.push_back(kObservationHardSafetyFailed);
  } else if (!v.measurement_valid) {
    failures.push_back("Vav2 只读观测测量有效性门未通过：最长预热后温度漂移 " +
                       fixed_decimals(run.warmup.temperature_drift_c.value_or(0), 2) +
                       " °C / ≤ " + fixed_decimals(run.warmup.drift_limit_c, 2) + " °C");
  } else if (!v.repeatable) {
    failures.push_back(decision.summary);
    failures.push_back(kObservationNeitherRepeatable);
  }
  std::sort(failures.begin(), failures.end());
  failures.erase(std::unique(failures.begin(), failures.end()), failures.end());

  if (v.passed)
    v.detail = std::string("Vav2 只读跨轮质量门通过；") +
               (v.raw_repeatability ? std::string(kObservationRawRepeatable) : decision.summary) +
               "；本次只读观测未写入 Vav2。候选准入仍需当前安全基线、独立写入/回读/恢复通道和实时状态复验";
  else
    v.detail = "Vav2 只读跨轮质量门未通过：" + text::join(failures, "；") +
               "；需要先解决上述质量门问题；候选准入保持关闭";
  return v;
}

Result<IntelVavQualityReport> evaluate_vav_quality(const VavWorkContext& context,
                                                   RoundSource& source) {
  platform::Platform& p = context.platform;
  if (find_protected_game_session(p.processes)) return fail(kObservationProtectedGame);
  auto readback = power_limit::read_power_limit_capability(p.device_io);
  if (!readback) return std::unexpected(readback.error());
  const Vav2ObservationPlan plan = plan_vav2_observation(*readback);
  if (plan.state != kObservationState) return fail(kObservationNoWindow);
  auto safe_baseline = context.safe_baseline(kObservationBaselineMaxAgeMs);
  if (!safe_baseline) return std::unexpected(safe_baseline.error());
  auto inventory = collect_platform_baseline(p);
  if (!inventory) return std::unexpected(inventory.error());
  const auto attempts = load_reference_baseline_attempts(p, *inventory);
  if (!attempts) return std::unexpected(attempts.error());
  auto calibration = vav_load_calibration(context.writer, p, *safe_baseline, *attempts, *inventory);
  if (!calibration) return std::unexpected(calibration.error());
  const LoadCalibrationCandidate& selected = calibration->candidate;

  const SensorBaselineConfig config{kObservationPlannedRounds,
                                    std::uint64_t{plan.observation_seconds} * 1000,
                                    plan.interval_ms};
  auto run = run_vav_quality_rounds(config, selected.model, source, p.clock);
  if (!run) return std::unexpected(run.error());
  const VavRoundConfirmation decision = decide_vav_round_confirmation(selected.model, *run);
  VavObservationVerdict verdict = judge_vav_observation(*run, decision);
  const std::uint64_t measured_at = unix_time_ms(p.clock);
  const VavGateRanges ranges{decision.power_residual_range_w,
                             decision.temperature_residual_range_c,
                             decision.effective_clock_range_mhz};

  const std::uint32_t rounds = run->config.rounds;
  const bool normalized = verdict.passed && !verdict.raw_repeatability;
  IntelVavQualityReport report;
  report.schema_version = kVavQualityReportSchema;
  report.state = verdict.passed ? "passed" : "retest_recommended";
  report.measured_at_unix_ms = measured_at;
  report.passed = verdict.passed;
  report.observation_seconds = plan.observation_seconds;
  report.interval_ms = plan.interval_ms;
  report.adaptive_rounds = true;
  report.confirmation_round_added = rounds == kObservationPlannedRounds + 1;
  report.excluded_round = decision.confirmation_excluded_round;
  report.successful_rounds = run->successful_rounds;
  report.total_rounds = rounds;
  report.quality_status = normalized ? "PassedNormalized" : quality_status_name(run->quality_status);
  report.temperature_coverage =
      lowest_coverage(run->rounds, &SensorMetricCoverage::temperature_ratio);
  report.package_power_coverage =
      lowest_coverage(run->rounds, &SensorMetricCoverage::package_power_ratio);
  report.effective_clock_coverage =
      lowest_coverage(run->rounds, &SensorMetricCoverage::effective_clock_ratio);
  report.repeatable = verdict.repeatable;
  report.robustly_repeatable = run->repeatability.robustly_repeatable;
  report.baseline_ready = verdict.passed;
  report.warmup_steady = verdict.measurement_valid;
  report.normalization_applied = normalized;
  report.reference_baseline_started_at_unix_ms = selected.source_baseline_started_at_unix_ms;
  report.reference_source = selected.source;
  report.adjusted_power_range_w = decision.power_residual_range_w;
  report.adjusted_temperature_range_c = decision.temperature_residual_range_c;
  report.effective_clock_range_mhz = decision.effective_clock_range_mhz;
  report.diagnostics = explain_vav_round_anomaly(
      run->rounds, selected.model, ranges, measured_at, selected.source_baseline_started_at_unix_ms,
      decision.confirmation_excluded_round, decision.temperature_range_c);
  report.gate_failures = std::move(verdict.gate_failures);
  report.fault_delta = run->fault_delta;
  report.detail = std::move(verdict.detail);
  if (auto written = write_vav_quality_report(context.writer, p.environment, report); !written)
    return std::unexpected(written.error());
  return report;
}

}  // namespace kova::tuning::vav
