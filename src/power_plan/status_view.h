#pragma once
// The power-plan status view every successful power-plan action answers: the last
// stored status (or a fresh one), refreshed with the active scheme and the
// recommendation, then the custom plan and the profile library. It never fails and
// changes nothing: whatever cannot be read leaves its fields as they were.
#include "power_plan/power_plan_state.h"
#include "power_plan/profile_library.h"

namespace kova::power_plan {

inline constexpr const char* kLibraryProfileActive = "自定义方案生效；未继承校准收益结论，切换不会删除已保存方案";
inline constexpr const char* kLibraryTransactionUnfinished = "方案事务尚未结束，请先恢复中断事务";

// Takes the state's lock only while it reads the active scheme and the
// recommendation; no transaction lock.
PowerPlanStatus read_power_plan_status(const LibraryContext& context, const PowerPlanState& state);

}  // namespace kova::power_plan
