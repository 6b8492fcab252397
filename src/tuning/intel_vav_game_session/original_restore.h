#pragma once
// The end of a B round: MSR 0x610 goes back to the value it held before the round's
// candidate was written, with read-back, and the round's recovery journal is removed
// only once the original is in place.
#include <cstdint>

#include "core/result.h"
#include "tuning/intel_vav_game_session/session_context.h"

namespace kova::tuning::vav {

inline constexpr const char* kProtectedSessionRefusesRestore = "检测到游戏或反作弊会话，拒绝恢复 Vav2";
// Followed by 16 hex digits and kNeitherOriginalNorCandidate.
inline constexpr const char* kGameSessionValue = "Vav 游戏会话当前值 0x";
inline constexpr const char* kNeitherOriginalNorCandidate =
    " 既非原值也非候选值，拒绝覆盖并保留恢复日志";
inline constexpr const char* kRoundBeyondVav2 =
    "Vav 游戏会话的原值与候选值超出 Vav2 字段，拒绝覆盖并保留恢复日志";

// Takes the hardware write lock for the whole call (the caller may hold the session
// lock, never this one). With the register at `target_value` the original is written
// back (only when the two differ in the Vav2 field alone and the original's lock bit
// is clear) and the journal removed after an exact read-back; at `original_value` the
// journal is only removed; any other value is refused and nothing is written. Answers
// whether a final read finds `original_value`. Every failure keeps the journal.
Result<bool> restore_vav_game_original(const VavGameContext& context, std::uint64_t original_value,
                                       std::uint64_t target_value);

}  // namespace kova::tuning::vav
