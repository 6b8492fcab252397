#pragma once
// The Ultimate Performance scheme: found among the machine's schemes, or made on
// request as the system's own copy of Windows' hidden template under one reserved
// identity. Making it never activates it and never touches the profile library; the
// next listing takes it in like any other scheme.
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/power.h"

namespace kova::power_plan {

inline constexpr const char* kUltimateTemplateGuid = "e9a42b02-d5df-448d-aa00-03f14749eb61";
// The identity of the system's own copy, the same on every machine. A scheme there
// counts as ours only while it carries kUltimateOwnName.
inline constexpr const char* kUltimateReservedGuid = "6b0f7c1e-4a5d-4e2b-9c8f-0d3a2e5b7c91";
inline constexpr const char* kUltimateOwnName = "卓越性能 · Kova";

inline constexpr const char* kUltimateIdentityTaken = "卓越性能预留方案身份已被其他方案占用；未接管";
inline constexpr const char* kUltimateTemplateRefused = "系统无法解锁卓越性能模板：";
inline constexpr const char* kUltimateCopyUnread = "卓越性能副本未能回读";
inline constexpr const char* kUltimateActiveSwitched = "创建期间活动方案被外部切换；未继续操作";

// The scheme providing Ultimate Performance: our copy, the template when it is
// listed, else the first scheme named "Ultimate Performance" or "卓越性能". Read-only.
Result<std::optional<std::string>> find_ultimate_performance_scheme(platform::PowerSchemes& power);

// The scheme found, or our copy made now. A copy whose making failed is deleted
// again unless the active scheme changed meanwhile; then it stays for inspection.
Result<std::string> unlock_ultimate_performance(platform::PowerSchemes& power);

}  // namespace kova::power_plan
