#pragma once
// The start-up replay of the power-plan journals: an unfinished library transaction,
// then the custom plan, then a calibration run that was cut short, whose source
// scheme becomes active again and whose temporary schemes are deleted. The journal
// stays until every step succeeded, so the next start repeats what failed.
#include "core/result.h"
#include "power_plan/profile_library.h"

namespace kova::power_plan {

inline constexpr const char* kJournalVersionUnsupported = "电源计划恢复日志版本不受支持: ";
inline constexpr const char* kThirdSchemeActive = "用户已切换第三方方案；保留恢复记录，不强行接管";

// Takes no lock: it runs once per process start, before anything else writes these
// documents.
Result<void> replay_calibration_journal(const LibraryContext& context);

}  // namespace kova::power_plan
