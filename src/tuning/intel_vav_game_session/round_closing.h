#pragma once
// Closing the session's round or chain: finish records the round in progress once
// the game has exited (a B round only after its exact restore), abort discards it the
// same way, reset empties the chain of completed rounds. A refusal leaves the round
// in progress and the list as they were.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "json/json.h"
#include "tuning/intel_vav_game_session/session_context.h"
#include "tuning/intel_vav_game_session/validation_state.h"

namespace kova::tuning::vav {

inline constexpr const char* kNoRoundToFinish = "没有需要完成的严格 A/B 轮次";
inline constexpr const char* kNoRoundToAbort = "没有可放弃的严格 A/B 轮次";
inline constexpr const char* kRoundInProgress = "严格 A/B 轮次进行中，不能删除恢复链";
inline constexpr const char* kNoCaptureYet = "本轮尚未记录 30 秒靶场样本";
inline constexpr const char* kFinishRestoreIncomplete = "Vav 游戏会话恢复状态不完整，结果作废并保留恢复日志";
inline constexpr const char* kAbortRestoreIncomplete = "Vav 游戏会话恢复状态不完整，保留恢复日志";
inline constexpr const char* kFinishReadBackDiffers = "Vav2 原始值恢复回读不一致，结果作废并保留恢复日志";
inline constexpr const char* kAbortReadBackDiffers = "Vav2 原始值恢复回读不一致，保留恢复日志";

struct VavGameRoundFinish {
  std::uint64_t completed_rounds = 0;
  bool exact_restore = true;
  // "pending" before the sixth round, then the verdict's decision.
  std::string decision;
  std::string detail;

  static auto json_record() {
    using F = VavGameRoundFinish;
    using namespace kova::json;
    return record<F>("VavGameRoundFinish", field("completed_rounds", &F::completed_rounds),
                     field("exact_restore", &F::exact_restore), field("decision", &F::decision),
                     field("detail", &F::detail));
  }
};

struct VavGameRoundAbort {
  bool exact_restore = true;
  std::string detail;

  static auto json_record() {
    using A = VavGameRoundAbort;
    using namespace kova::json;
    return record<A>("VavGameRoundAbort", field("exact_restore", &A::exact_restore),
                     field("detail", &A::detail));
  }
};

// A failed save of the rounds document is answered with the writer's message; the
// round then stays recorded in memory only and is no longer in progress.
Result<VavGameRoundFinish> finish_vav_game_round(const VavGameContext& context,
                                                 IntelVavGameValidationState& state);
Result<VavGameRoundAbort> abort_vav_game_round(const VavGameContext& context,
                                               IntelVavGameValidationState& state);
// Writes an empty chain; the recovery journal is not touched. After a failed write
// the list in memory is empty, so the next status reads the old document again.
Result<void> reset_vav_game_validation(const VavGameContext& context,
                                       IntelVavGameValidationState& state);

}  // namespace kova::tuning::vav
