#pragma once
// The read-only Vav2 quality observation: four fixed-load rounds (a fifth to confirm a
// single anomaly) at the window the firmware holds, judged by the hard safety check,
// the warm-up and the cross-round gate, and recorded as the Vav quality report that
// admits the Vav writes for two hours. Writes no register and takes no lock. No
// command reaches it in this build (its action is paused).
#include <string>
#include <vector>

#include "core/result.h"
#include "tuning/vav_candidate/work_context.h"
#include "tuning/vav_quality_report/quality_report.h"
#include "tuning/vav_rounds/sensor_baseline_run.h"
#include "tuning/vav_rounds/vav_quality_gate.h"

namespace kova::tuning::vav {

inline constexpr std::uint32_t kObservationPlannedRounds = 4;
inline constexpr std::uint64_t kObservationBaselineMaxAgeMs = 7'200'000;
inline constexpr const char* kObservationProtectedGame =
    "检测到游戏或反作弊会话，拒绝执行 Vav 质量观测";
inline constexpr const char* kObservationNoWindow =
    "当前固件未提供独立 Vav2 时间窗口，无法执行 Vav 质量观测";
inline constexpr const char* kObservationRawRepeatable = "原始跨轮重复性通过";
inline constexpr const char* kObservationHardSafetyFailed = "Vav2 只读观测硬安全门未通过";
inline constexpr const char* kObservationNeitherRepeatable =
    "原始跨轮重复性与参考负载归一化均未通过";

// The verdict of one observation's gates.
struct VavObservationVerdict {
  bool hard_safety = false;
  bool measurement_valid = false;
  bool repeatable = false;
  bool raw_repeatability = false;
  bool passed = false;
  std::vector<std::string> gate_failures;  // sorted byte-wise, no duplicates
  std::string detail;
};

VavObservationVerdict judge_vav_observation(const SensorBaselineReport& run,
                                            const VavRoundConfirmation& decision);

// Refusals before anything is measured: protected game, readback, no window; then the
// safe baseline (two hours), inventory and load calibration. The report is written
// only when the rounds ran.
Result<IntelVavQualityReport> evaluate_vav_quality(const VavWorkContext& context,
                                                   RoundSource& source);

}  // namespace kova::tuning::vav
