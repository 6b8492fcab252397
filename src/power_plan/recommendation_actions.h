#pragma once
// The user's two operations on a recommendation a calibration run left: making its
// candidate scheme active, and going back to the scheme from before (an applied
// custom plan first, else the recommendation's source). Neither takes over a scheme
// the user switched to or changed meanwhile. Also the status reply they, and the
// profile actions, answer with.
#include <optional>
#include <string>

#include "core/result.h"
#include "power_plan/power_plan_state.h"
#include "power_plan/profile_library.h"

namespace kova::power_plan {

inline constexpr const char* kNoRecommendationToApply = "当前没有可应用的电源计划推荐";
inline constexpr const char* kNoRecommendationToRestore = "当前没有待恢复的电源计划推荐";
inline constexpr const char* kCandidateReadBackDiffers = " 推荐回读不一致，未应用方案";
inline constexpr const char* kSourceEditedByUser = " 源方案已被外部修改，未覆盖用户改值";
inline constexpr const char* kThirdSchemeNotTakenOver = "检测到用户已切换到其他电源方案，未强行接管";
inline constexpr const char* kThirdSchemeNotOverwritten = "检测到用户已切换到其他电源方案，未覆盖当前方案";
inline constexpr const char* kSourceNotInLibrary = "方案尚未入库";
inline constexpr const char* kRecommendationApplied = "已应用校准推荐方案";
inline constexpr const char* kCustomPlanUndone = "已恢复个性化调整前的方案；原校准推荐保持不变";
inline constexpr const char* kRestoredThroughLibrary = "已切回原方案；校准方案仍保留在方案库";
inline constexpr const char* kRestoredDirectly = "已恢复校准前的电源方案";

// The progress a phase stands for in a reply.
std::uint8_t phase_progress_percent(PowerPlanPhase phase);

// A status of schema 6 whose active_guid is read now (null when that read fails);
// everything else comes from the arguments. Never fails.
PowerPlanStatus build_recommendation_reply(platform::PowerSchemes& power, PowerPlanPhase phase,
                                           std::optional<std::string> source_guid,
                                           std::optional<std::string> active_name,
                                           std::optional<PowerPlanRecommendation> recommendation,
                                           std::string message);

// Both wait for the transaction lock and hold it to the end. Steps already done stay
// done when a later one fails: a repeated restore picks up where the last stopped.
Result<PowerPlanStatus> apply_calibration_recommendation(const LibraryContext& context);
Result<PowerPlanStatus> restore_pre_calibration_scheme(const LibraryContext& context);

}  // namespace kova::power_plan
