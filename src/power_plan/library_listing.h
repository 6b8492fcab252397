#pragma once
// The profile library as the user meets it: the machine's schemes taken into the
// library by a listing, one summary row per entry, and one to six entries compared
// setting by setting, with what each recorded beside what its scheme holds now.
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "power_plan/library_views.h"
#include "power_plan/power_plan_context.h"

namespace kova::power_plan {

inline constexpr const char* kRecommendedValueChanged = "校准推荐值已变化，不能作为已测方案导入";
inline constexpr const char* kComparisonCount = "对照方案数量须为 1–6 个";
inline constexpr const char* kComparisonRepeated = "对照方案不可重复选择";
inline constexpr const char* kComparedProfileMissing = "方案不存在：";

// Every scheme Windows lists, in its order, as canonical text. A partial list is
// never returned: "方案枚举失败：" + status, or "方案枚举超出上限，清单不完整" when
// 4096 indexes do not reach the end.
Result<std::vector<std::string>> enumerate_power_schemes(platform::PowerSchemes& power);

// Takes the custom plan's schemes, the recommendation's two, the active scheme and
// every listed scheme into the library; entries already there stay as they are. The
// library is saved (revision + 1, empty token) only when it grew, and nothing is
// saved when any step fails.
Result<void> list_profile_library(const LibraryContext& context);

// `active` is the active scheme's text, none when it could not be read.
ProfileSummary build_profile_summary(const PowerPlanFolder& folder, const Profile& profile,
                                     const std::optional<std::string>& active);
std::vector<ProfileSummary> build_profile_rows(const PowerPlanFolder& folder, const std::vector<Profile>& profiles,
                                               const std::optional<std::string>& active);

// Copies of the entries in request order, or "方案不存在：" + the first unknown id.
Result<std::vector<Profile>> select_compared_profiles(const std::vector<std::string>& ids, const Library& library);

// Reads each compared scheme's inventory; writes nothing.
Result<ProfileComparison> compare_profiles(const PowerPlanContext& context, const Library& library,
                                           const std::vector<std::string>& ids);

}  // namespace kova::power_plan
