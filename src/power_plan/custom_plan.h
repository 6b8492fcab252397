#pragma once
// The custom plan "Brumel - Custom": the user's processor-setting edits of the active
// scheme, written into a fresh copy that is read back before it becomes active, so
// the scheme in use is never written. "custom-pending.json" records the way back
// before anything changes and the copy's GUID before the copy exists; a restore
// returns to the source and deletes every copy the plan made.
#include <string>
#include <vector>

#include "core/result.h"
#include "power_plan/machine_support.h"
#include "power_plan/power_plan_state.h"
#include "power_plan/processor_settings.h"
#include "power_plan/profile_library.h"

namespace kova::power_plan {

inline constexpr const char* kCustomPlanName = "Brumel - Custom";

inline constexpr const char* kCustomSaveBusy = "电源计划任务正在进行，请稍后编辑";
inline constexpr const char* kCalibrationRunning = "校准任务正在启动或运行";
inline constexpr const char* kSchemeAdopted = "此方案已迁入方案库，请使用另存为或覆盖操作";
inline constexpr const char* kCalibrationUnfinished = "校准或恢复尚未结束";
inline constexpr const char* kRecommendationOutstanding = "请先应用或放弃推荐方案，再进行个性化编辑";
inline constexpr const char* kCustomPendingExists = "存在待恢复自定义事务";
inline constexpr const char* kEditCountInvalid = "请选择至少一个实际改动；修改数量超过参数目录";
inline constexpr const char* kEditRelationsRefused = "值超出合法范围、重复设置或最小/最大值关系不成立；未写入";
inline constexpr const char* kRestoreKeptPlanFirst = "先恢复已保留的自定义方案，不能覆盖外部方案";
inline constexpr const char* kCustomActiveSwitched = "活动方案已被外部切换；保留记录，不强行接管";
inline constexpr const char* kCustomDuplicateFailed = "复制电源方案失败: ";
inline constexpr const char* kPendingSourceIsCopy = "恢复记录的源/副本身份相同";
inline constexpr const char* kRestoreIdentityConflict = "自定义方案恢复记录身份冲突";
inline constexpr const char* kCustomPlanBlocksRecommendation = "请先恢复自定义方案，再运行校准或切换推荐方案";
inline constexpr const char* kOldCustomPending = "旧自定义事务尚未恢复";
inline constexpr const char* kOldRestoreUnfinished = "旧恢复尚未结束";
inline constexpr const char* kOldTransactionRunning = "旧事务仍在进行";

inline constexpr const char* kCustomApplied = "用户自定义方案已应用；当前配置未经自动校准验证";
inline constexpr const char* kCustomKeptInactive = "自定义方案已保留，但当前活动方案已变化；未强行接管";
inline constexpr const char* kCustomPendingEdit = "自定义事务尚待恢复；请恢复后再编辑";
inline constexpr const char* kCustomPendingFirst = "自定义事务尚待恢复；请恢复后再进行其他操作";

// Takes the transaction lock with one attempt; refuses while a calibration runs, the
// source belongs to the library, a library or calibration journal is open, or a
// recommendation waits. A failure after the journal was written is rolled back.
Result<void> save_custom_plan_edits(const LibraryContext& context, const EfficiencyClassReader& efficiency_classes,
                                    PowerPlanState& state, const std::string& source_guid,
                                    const std::vector<CustomEdit>& edits);

// Finishes (the plan committed) or undoes the transaction "custom-pending.json" records.
Result<void> recover_custom_pending(const LibraryContext& context);
// True when it undid a pending transaction or restored a plan.
Result<bool> restore_custom_plan(const LibraryContext& context);
// The start-up step: the pending transaction, then a restore that was under way.
Result<void> finish_custom_plan_recovery(const LibraryContext& context);
// Refuses while a plan or a pending transaction exists.
Result<void> check_no_custom_plan(const PowerPlanFolder& folder);

// The plan's schemes as the library adopts them: the source, the current copy, then
// the retired copies.
struct CustomPlanScheme {
  std::string guid;
  std::string kind;  // "original", "custom" or "backup"
  std::vector<PowerPlanChange> values;

  bool operator==(const CustomPlanScheme&) const = default;
};
Result<std::vector<CustomPlanScheme>> list_custom_plan_schemes(const LibraryContext& context);
Result<void> drop_adopted_custom_plan(const PowerPlanFolder& folder);

// Fills "custom", "message", "recommendation" and "evidence" of the status view.
PowerPlanStatus describe_custom_plan_state(const PowerPlanFolder& folder, PowerPlanStatus view);

}  // namespace kova::power_plan
