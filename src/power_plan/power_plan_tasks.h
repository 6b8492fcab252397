#pragma once
// The bodies of the power-plan command's blocking actions. Each answers the status
// view or one message for the user; apply and restore store their reply in the state.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "power_plan/power_plan_context.h"
#include "power_plan/power_plan_state.h"
#include "power_plan/processor_settings.h"
#include "power_plan/profile_action.h"

namespace kova::power_plan {

inline constexpr const char* kActiveSchemeUnreadable = "无法读取活动方案";
inline constexpr const char* kProfileActionMissing = "缺少类型化方案操作";
inline constexpr const char* kEditSourceMissing = "缺少编辑时的源方案身份";

// The status with the classified inventory of the active scheme; stores nothing.
Result<PowerPlanStatus> inspect_settings_task(const PowerPlanContext& context, const PowerPlanState& state);
Result<PowerPlanStatus> manage_profiles_task(const PowerPlanContext& context, PowerPlanState& state,
                                             std::optional<ProfileAction> profile);
Result<PowerPlanStatus> save_custom_task(const PowerPlanContext& context, PowerPlanState& state,
                                         const std::optional<std::string>& source_guid,
                                         const std::vector<CustomEdit>& edits);
// Answers the stored reply.
Result<PowerPlanStatus> apply_recommendation_task(const PowerPlanContext& context, PowerPlanState& state);
// Stores the reply, then answers a status view read afresh.
Result<PowerPlanStatus> restore_task(const PowerPlanContext& context, PowerPlanState& state);

}  // namespace kova::power_plan
