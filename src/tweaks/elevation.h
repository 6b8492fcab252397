#pragma once
// Every changing tweak operation first makes sure the process runs elevated; the
// check is made anew on each call.
#include "core/result.h"
#include "platform/security.h"

namespace kova::tweaks {

inline constexpr const char* kNotElevated = "该操作需要管理员权限。请关闭当前程序，并通过新版本的 UAC 提示重新启动。";
inline constexpr const char* kElevationUnknownPrefix = "无法检查管理员权限: ";

Result<void> check_admin_rights(platform::Security& security);

}  // namespace kova::tweaks
