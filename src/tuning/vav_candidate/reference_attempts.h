#pragma once
// The baseline attempts of this machine that the load calibration may fall back on:
// the newest ten readable entries of "baseline-attempt-history.json".
#include <vector>

#include "core/result.h"
#include "platform/platform.h"
#include "tuning/platform_inventory.h"
#include "tuning/vav_rounds/baseline_attempt_history.h"

namespace kova::tuning::vav {

inline constexpr std::size_t kReferenceAttemptsKept = 10;
// Then the failed read's text.
inline constexpr const char* kReferenceAttemptsUnreadable = "读取基线尝试历史失败: ";

// A missing or malformed document is an empty list; a document that is there but
// cannot be read (access denied, held by another program) is the failure, since the
// calibration that follows would otherwise decide without the attempts it holds.
// Keeps schema 1 or 2 of this machine's key with at most 5 rounds and 32 issues,
// newest first (equal times in file order).
Result<std::vector<BaselineAttemptHistoryEntry>> load_reference_baseline_attempts(
    platform::Platform& platform, const PlatformBaseline& inventory);

}  // namespace kova::tuning::vav
