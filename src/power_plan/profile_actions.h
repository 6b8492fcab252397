#pragma once
// The profile operations the power-plan page sends: one at a time, never while a
// calibration is unfinished, each run through the transactions that own it. An
// operation that changed the library or a scheme records its outcome in the state;
// every success answers the status view, filled for the operation.
#include "core/result.h"
#include "power_plan/power_plan_context.h"
#include "power_plan/power_plan_state.h"
#include "power_plan/profile_action.h"

namespace kova::power_plan {

inline constexpr const char* kProfileTaskBusy = "电源任务正在进行，请稍后操作方案库";
inline constexpr const char* kCalibrationNotFinished = "校准/恢复任务尚未结束";
inline constexpr const char* kLibraryUnavailable = "方案库不可用";
inline constexpr const char* kEnableUltimateFirst = "请先开启卓越性能，再预览此方案";
inline constexpr const char* kActiveChangedDuringPreview = "预览期间活动方案已变化，请重试";
inline constexpr const char* kUltimateChangedDuringPreview = "预览期间卓越性能方案已变化，请重试";
inline constexpr const char* kImportSourceChanged = "导入来源已变化，请重新预览";
inline constexpr const char* kActiveChangedBeforeImport = "导入前活动方案已变化，请重新预览";
inline constexpr const char* kImportIncompatible = "方案不兼容，未写入：";
inline constexpr const char* kLibraryUpdated = "方案库已更新；已保存方案保持不变";

// Refuses at once while another power-plan transaction holds the lock.
Result<PowerPlanStatus> run_profile_action(const PowerPlanContext& context, PowerPlanState& state,
                                           ProfileAction action);

}  // namespace kova::power_plan
