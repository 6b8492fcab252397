#pragma once
// The Vav candidate evaluation: one Vav2 window next to the firmware's is written
// through the Vav restore owner for at most 75 s, three fixed-load rounds (a fourth to
// confirm a single anomaly) are measured while it is in force, the exact original is
// restored, and the rounds are judged by the hard safety check, the warm-up and the
// equivalent-load gate. The attempt goes into the candidate history. A score is given
// to accepted candidates only and is diagnostic. No command reaches it in this build
// (its action is paused); a candidate killed during its hold leaves
// "intel-vav-candidate-probe.json", which the start-up replay finishes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "tuning/intel_vav_transaction/vav_restore_owner.h"
#include "tuning/vav_candidate/work_context.h"
#include "tuning/vav_rounds/sensor_baseline_run.h"
#include "tuning/vav_rounds/vav_quality_gate.h"

namespace kova::tuning::vav {

inline constexpr std::uint64_t kCandidateShortestRoundMs = 5000;
inline constexpr std::uint64_t kCandidateLongestRoundMs = 15000;
inline constexpr std::uint64_t kCandidateShortestIntervalMs = 100;
inline constexpr std::uint64_t kCandidateLongestIntervalMs = 5000;
inline constexpr std::uint32_t kCandidatePlannedRounds = 3;
inline constexpr std::uint64_t kCandidateBaselineMaxAgeMs = 1'800'000;
inline constexpr std::uint32_t kCandidateHoldSeconds = 75;
inline constexpr std::uint64_t kCandidateLongestCountedHoldMs = 80'000;
inline constexpr std::uint32_t kCandidateHistoryEntrySchema = 6;

inline constexpr const char* kCandidateRoundOutOfRange = "Vav2 候选单轮时长必须位于 5000..15000 ms";
inline constexpr const char* kCandidateIntervalOutOfRange = "Vav2 候选采样间隔必须位于 100..5000 ms";
inline constexpr const char* kCandidateProtectedGame = "检测到游戏或反作弊会话，拒绝执行 Vav2 候选测试";
inline constexpr const char* kCandidateNoQualityReport = "最近 2 小时 Vav 只读跨轮质量门未通过";
inline constexpr const char* kCandidateChannelUnverified = "Vav2 写入、回读与恢复通道尚未完成独立验收";
inline constexpr const char* kCandidateLockedOrDisabled =
    "Intel PL2 当前被锁定或未启用，拒绝 Vav2 候选测试";
inline constexpr const char* kCandidateNotAdjacent =
    "Vav2 候选必须是当前编码相邻的一个更短或更长窗口";
inline constexpr const char* kCandidateExactRestoreNote = "；原始 Vav2 已精确恢复";
inline constexpr const char* kCandidateHistoryNote = "；历史保存失败：";

struct IntelVavCandidateReport {
  std::uint64_t write_applied_at_unix_ms = 0;
  std::uint64_t restore_started_at_unix_ms = 0;
  std::uint64_t restored_at_unix_ms = 0;
  std::uint64_t write_hold_ms = 0;
  std::uint8_t candidate_encoded = 0;
  double candidate_seconds = 0;
  std::uint8_t original_encoded = 0;
  std::uint8_t restored_encoded = 0;
  bool exact_restore = false;
  SensorBaselineReport baseline;
  bool accepted = false;
  std::optional<double> score;
  std::string reason;

  static auto json_record() {
    using namespace kova::json;
    using R = IntelVavCandidateReport;
    return record<R>("IntelVavCandidateReport",
                     field("write_applied_at_unix_ms", &R::write_applied_at_unix_ms),
                     field("restore_started_at_unix_ms", &R::restore_started_at_unix_ms),
                     field("restored_at_unix_ms", &R::restored_at_unix_ms),
                     field("write_hold_ms", &R::write_hold_ms),
                     field("candidate_encoded", &R::candidate_encoded),
                     field("candidate_seconds", &R::candidate_seconds),
                     field("original_encoded", &R::original_encoded),
                     field("restored_encoded", &R::restored_encoded),
                     field("exact_restore", &R::exact_restore), field("baseline", &R::baseline),
                     field("accepted", &R::accepted), optional_field("score", &R::score),
                     field("reason", &R::reason));
  }
};

// Whether `candidate` is the code with the nearest shorter or the nearest longer
// window than `current` at this time unit; never for code 0, a byte above 0x7F, the
// current code itself or a unit that is not a positive finite number.
bool is_adjacent_vav_candidate(std::uint8_t current, std::uint8_t candidate, double time_unit);

// The candidate's rounds under the owner's restore deadline (three planned, one
// confirmation round only when it still ends before the deadline).
Result<SensorBaselineReport> collect_vav_candidate_rounds(const SensorBaselineConfig& plan,
                                                          std::uint64_t restore_deadline_ns,
                                                          const LoadReferenceModel& model,
                                                          RoundSource& source,
                                                          platform::Clock& clock);

struct VavCandidateVerdict {
  bool accepted = false;
  std::string reason;  // the verdict text, with the exact-restore note when rejected
};

// The gates over the candidate's run, its decision and the owner's outcome: hard
// safety (three or four rounds), a steady warm-up, the decision, a hold of at most
// 80,000 ms that did not reach the deadline, and the exact original read back.
VavCandidateVerdict judge_vav_candidate(const SensorBaselineReport& run,
                                        const VavRoundConfirmation& decision,
                                        const VavTransactionOutcome& outcome,
                                        std::uint64_t original);

std::string vav_candidate_validity_message(const SensorBaselineReport& run,
                                           const VavRoundConfirmation& decision);

// Each round's 0.95 temperature quantile in order, without the round whose 1-based
// index is `excluded`; rounds without a reading give nothing.
std::vector<double> round_temperature_p95_list(const std::vector<SensorBaselineRound>& rounds,
                                               std::optional<std::uint32_t> excluded);

std::optional<double> vav_candidate_score(bool accepted, const SensorBaselineReport& run,
                                          const VavRoundConfirmation& decision,
                                          const SensorBaselineReport& safe_baseline,
                                          const ReferenceGateResult& reference,
                                          std::optional<std::uint32_t> excluded);

// Durations and interval are checked before the hardware write lock is taken; the lock
// is then held to the return, the history write included.
Result<IntelVavCandidateReport> evaluate_vav_candidate(const VavWorkContext& context,
                                                       RoundSource& source,
                                                       std::uint8_t candidate,
                                                       std::uint64_t round_duration_ms,
                                                       std::uint64_t interval_ms);

}  // namespace kova::tuning::vav
