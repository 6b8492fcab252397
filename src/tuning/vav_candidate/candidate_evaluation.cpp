#include "tuning/vav_candidate/candidate_evaluation.h"

#include <cmath>

#include "core/text.h"
#include "tuning/decimal_text.h"
#include "tuning/hardware_tuning_files.h"
#include "tuning/intel_vav_transaction/vav_journals.h"
#include "tuning/intel_vav_transaction/vav_restore_owner.h"
#include "tuning/intel_vav_transaction/write_channel.h"
#include "tuning/platform_inventory.h"
#include "tuning/power_limit/power_limit_readback.h"
#include "tuning/tuning_statistics.h"
#include "tuning/vav_candidate/hard_safety.h"
#include "tuning/vav_candidate/reference_attempts.h"
#include "tuning/vav_candidate/vav_registers.h"
#include "tuning/vav_candidate_history/candidate_history.h"
#include "tuning/vav_load_calibration/load_calibration.h"
#include "tuning/vav_quality_report/quality_report.h"
#include "tuning/vav_rounds/vav_collection.h"
#include "tuning/vav_rounds/vav_hardware_key.h"

namespace kova::tuning::vav {
namespace {

constexpr std::uint8_t kLastCode = 0x7F;

// What the evaluation knows once the candidate is back out of the register.
struct CandidateRun {
  SensorBaselineReport run;
  VavTransactionOutcome outcome;
  std::uint64_t write_applied_at_unix_ms = 0;
};

std::string verdict_text(const SensorBaselineReport& run, const VavRoundConfirmation& decision,
                         const VavTransactionOutcome& outcome, bool hard_safe, bool steady,
                         bool hold_ok, bool accepted) {
  const std::string hold = std::to_string(outcome.write_hold_ms);
  if (accepted)
    return "Vav2 候选等效负载质量门通过，写入保持 " + hold + " ms，已恢复原始窗口；" +
           decision.summary + "；分数仅作诊断，尚无配对 A/A 与 A/B 收益验证，不参与最佳候选判定";
  if (!hard_safe) return "Vav2 候选硬安全门未通过：" + text::join(run.issues, "；");
  if (!steady) return vav_candidate_validity_message(run, decision);
  if (!hold_ok) return "Vav2 主动截止或恢复预算耗尽，写入保持 " + hold + " ms；结果作废";
  return "Vav2 候选等效负载质量门未通过：" + decision.summary;
}

// The 0.95 temperature median of the safe baseline's rounds; its thermal limit when
// any round has no reading.
double safe_baseline_temperature(const SensorBaselineReport& safe_baseline) {
  std::vector<double> quantiles;
  for (const SensorBaselineRound& round : safe_baseline.rounds) {
    const auto q = round_metric_quantile(round.report, &SensorSnapshot::cpu_temperature_c, 0.95);
    if (!q) return safe_baseline.thermal_limit_c;
    quantiles.push_back(*q);
  }
  return finite_median(std::move(quantiles), 0.5).value_or(safe_baseline.thermal_limit_c);
}

}  // namespace

VavCandidateVerdict judge_vav_candidate(const SensorBaselineReport& run,
                                        const VavRoundConfirmation& decision,
                                        const VavTransactionOutcome& outcome,
                                        std::uint64_t original) {
  const std::uint32_t rounds = run.config.rounds;
  const bool hard_safe = (rounds == 3 || rounds == 4) && vav_hard_safety_check(run, rounds);
  const bool steady = run.warmup.steady;
  const bool hold_ok =
      !outcome.deadline_reached && outcome.write_hold_ms <= kCandidateLongestCountedHoldMs;
  const bool exact = outcome.restored_value == original;
  VavCandidateVerdict verdict;
  verdict.accepted = hard_safe && steady && decision.passed && exact && hold_ok;
  verdict.reason = verdict_text(run, decision, outcome, hard_safe, steady, hold_ok,
                                verdict.accepted);
  if (!verdict.accepted && exact) verdict.reason += kCandidateExactRestoreNote;
  return verdict;
}

bool is_adjacent_vav_candidate(std::uint8_t current, std::uint8_t candidate, double time_unit) {
  if (current == candidate || current == 0 || candidate == 0 || candidate > kLastCode ||
      current > kLastCode || !std::isfinite(time_unit) || !(time_unit > 0))
    return false;
  const double now = power_limit::vav_window_seconds(current, time_unit);
  std::optional<std::uint8_t> shorter;
  std::optional<std::uint8_t> longer;
  double shorter_window = 0;
  double longer_window = 0;
  for (std::uint8_t code = 1; code <= kLastCode; ++code) {
    if (code == current) continue;
    const double window = power_limit::vav_window_seconds(code, time_unit);
    if (!std::isfinite(window)) continue;
    if (window < now && (!shorter || window > shorter_window)) {
      shorter = code;
      shorter_window = window;
    } else if (window > now && (!longer || window < longer_window)) {
      longer = code;
      longer_window = window;
    }
  }
  return candidate == shorter || candidate == longer;
}

Result<SensorBaselineReport> collect_vav_candidate_rounds(const SensorBaselineConfig& plan,
                                                          std::uint64_t restore_deadline_ns,
                                                          const LoadReferenceModel& model,
                                                          RoundSource& source,
                                                          platform::Clock& clock) {
  return run_candidate_rounds(plan, model, restore_deadline_ns, source, clock);
}

std::string vav_candidate_validity_message(const SensorBaselineReport& run,
                                           const VavRoundConfirmation& decision) {
  return "Vav2 候选测量有效性门未通过：最长预热后温度漂移 " +
         fixed_decimals(run.warmup.temperature_drift_c.value_or(0), 2) + " °C / ≤ " +
         fixed_decimals(run.warmup.drift_limit_c, 2) + " °C；归一化诊断仅供审计，不评分：" +
         decision.summary;
}

std::vector<double> round_temperature_p95_list(const std::vector<SensorBaselineRound>& rounds,
                                               std::optional<std::uint32_t> excluded) {
  std::vector<double> out;
  for (const SensorBaselineRound& round : rounds) {
    if (excluded && round.index == *excluded) continue;
    if (const auto q =
            round_metric_quantile(round.report, &SensorSnapshot::cpu_temperature_c, 0.95))
      out.push_back(*q);
  }
  return out;
}

std::optional<double> vav_candidate_score(bool accepted, const SensorBaselineReport& run,
                                          const VavRoundConfirmation& decision,
                                          const SensorBaselineReport& safe_baseline,
                                          const ReferenceGateResult& reference,
                                          std::optional<std::uint32_t> excluded) {
  if (!accepted) return std::nullopt;
  const double clock_gain = decision.effective_clock_median_mhz.value_or(0) -
                            reference.effective_clock_median_mhz.value_or(0);
  const double power_gain =
      reference.power_residual_range_w.value_or(0) - decision.power_residual_range_w.value_or(0);
  const double run_temperature =
      finite_median(round_temperature_p95_list(run.rounds, excluded), 0.5)
          .value_or(run.thermal_limit_c);
  const double temperature_gain = safe_baseline_temperature(safe_baseline) - run_temperature;
  return 100 + clock_gain / 10 + temperature_gain + power_gain;
}

Result<IntelVavCandidateReport> evaluate_vav_candidate(const VavWorkContext& context,
                                                       RoundSource& source,
                                                       std::uint8_t candidate,
                                                       std::uint64_t round_duration_ms,
                                                       std::uint64_t interval_ms) {
  if (round_duration_ms < kCandidateShortestRoundMs || round_duration_ms > kCandidateLongestRoundMs)
    return fail(kCandidateRoundOutOfRange);
  if (interval_ms < kCandidateShortestIntervalMs || interval_ms > kCandidateLongestIntervalMs)
    return fail(kCandidateIntervalOutOfRange);
  platform::Platform& p = context.platform;
  const HardwareWriteGuard held(context.lock.mutex);
  if (auto replayed = replay_vav_journals(p, held); !replayed)
    return std::unexpected(replayed.error());
  if (find_protected_game_session(p.processes)) return fail(kCandidateProtectedGame);
  auto safe_baseline = context.safe_baseline(kCandidateBaselineMaxAgeMs);
  if (!safe_baseline) return std::unexpected(safe_baseline.error());
  const auto quality = load_recent_vav_quality_report(p);
  if (!quality || !quality->passed) return fail(kCandidateNoQualityReport);
  auto inventory = collect_platform_baseline(p);
  if (!inventory) return std::unexpected(inventory.error());
  const auto attempts = load_reference_baseline_attempts(p, *inventory);
  if (!attempts) return std::unexpected(attempts.error());
  auto calibration = vav_load_calibration(context.writer, p, *safe_baseline, *attempts, *inventory);
  if (!calibration) return std::unexpected(calibration.error());
  const LoadReferenceModel& model = calibration->candidate.model;
  if (!verify_vav_write_channel(p, *inventory).verified) return fail(kCandidateChannelUnverified);

  auto registers = read_vav_registers(p.device_io);
  if (!registers) return std::unexpected(registers.error());
  const std::uint64_t original = registers->power_limit;
  if (register_locked(original) || !pl2_enabled(original)) return fail(kCandidateLockedOrDisabled);
  const std::uint8_t current = vav2_code(original);
  const double unit = registers->time_unit_seconds;
  if (!is_adjacent_vav_candidate(current, candidate, unit)) return fail(kCandidateNotAdjacent);
  auto journal = hardware_tuning_file_path(p.environment, kVavCandidateJournalFile);
  if (!journal) return std::unexpected(journal.error());

  auto owner = spawn_vav_restore_owner({p, context.writer}, *journal, original,
                                       with_vav2_code(original, candidate), kCandidateHoldSeconds);
  if (!owner) return std::unexpected(owner.error());
  const std::uint64_t write_applied_at = owner->write_applied_at_unix_ms();
  if (context.during_hold) context.during_hold();
  const SensorBaselineConfig plan{kCandidatePlannedRounds, round_duration_ms, interval_ms};
  auto collected =
      collect_vav_candidate_rounds(plan, owner->restore_deadline_ns(), model, source, p.clock);
  // The join comes whatever the rounds gave: it is what puts the original back.
  auto outcome = join_vav_restore_owner(std::move(*owner));
  if (!outcome) return std::unexpected(outcome.error());
  if (!collected) return std::unexpected(collected.error());
  const SensorBaselineReport& run = *collected;

  const VavRoundConfirmation decision = decide_vav_candidate_confirmation(model, run);
  const VavCandidateVerdict verdict_of = judge_vav_candidate(run, decision, *outcome, original);
  const bool accepted = verdict_of.accepted;
  const bool exact = outcome->restored_value == original;
  const auto score = vav_candidate_score(accepted, run, decision, *safe_baseline,
                                         calibration->revalidation,
                                         decision.confirmation_excluded_round);
  std::string verdict = verdict_of.reason;

  const double candidate_seconds = power_limit::vav_window_seconds(candidate, unit);
  const IntelVavCandidateHistoryEntry entry{
      .schema_version = kCandidateHistoryEntrySchema,
      .measured_at_unix_ms = unix_time_ms(p.clock),
      .write_applied_at_unix_ms = write_applied_at,
      .restore_started_at_unix_ms = outcome->restore_started_at_unix_ms,
      .restored_at_unix_ms = outcome->restored_at_unix_ms,
      .write_hold_ms = outcome->write_hold_ms,
      .hardware_key = vav_hardware_key(*inventory),
      .candidate_encoded = candidate,
      .candidate_seconds = candidate_seconds,
      .accepted = accepted,
      .score = score,
      // The reader drops verdicts over its limit; the program's own entries stay.
      .reason = cut_at_character_boundary(verdict, kVavCandidateReasonMaxBytes),
      .diagnostics = build_vav_candidate_diagnostics(run, safe_baseline->started_at_unix_ms,
                                                     decision, outcome->write_hold_ms),
  };
  if (auto appended = append_vav_candidate_history(p, context.writer, entry, *inventory);
      !appended)
    verdict += kCandidateHistoryNote + appended.error().message;

  return IntelVavCandidateReport{
      .write_applied_at_unix_ms = write_applied_at,
      .restore_started_at_unix_ms = outcome->restore_started_at_unix_ms,
      .restored_at_unix_ms = outcome->restored_at_unix_ms,
      .write_hold_ms = outcome->write_hold_ms,
      .candidate_encoded = candidate,
      .candidate_seconds = candidate_seconds,
      .original_encoded = current,
      .restored_encoded = vav2_code(outcome->restored_value),
      .exact_restore = exact,
      .baseline = run,
      .accepted = accepted,
      .score = score,
      .reason = verdict,
  };
}

}  // namespace kova::tuning::vav
