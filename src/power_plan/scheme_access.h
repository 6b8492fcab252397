#pragma once
// The scheme-level power calls every power-plan operation goes through: the active
// scheme, scheme names, existence, duplication and deletion. Each is one short
// blocking call sequence; status codes in the messages are unsigned decimal.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/power.h"
#include "power_plan/scheme_guid.h"

namespace kova::power_plan {

inline constexpr const char* kDuplicateIdentityDiffers = "复制方案返回了不同身份；保留事务供核查";

struct ActiveScheme {
  std::string guid;                 // canonical text
  std::optional<std::string> name;  // absent when Windows gives none or it is blank
};

// "PowerGetActiveScheme 失败: " + status (0 when the call handed back no GUID).
Result<ActiveScheme> read_active_scheme(platform::PowerSchemes& power);
// "切换活动电源方案失败: " + status.
Result<void> set_active_scheme(platform::PowerSchemes& power, const Guid& scheme);
// The active scheme's message, or "活动电源方案回读不一致" when another is active.
Result<void> verify_active_scheme(platform::PowerSchemes& power, const Guid& scheme);

// The scheme's friendly name, trimmed; a failed read or a blank name is none.
std::optional<std::string> read_friendly_name(platform::PowerSchemes& power, const Guid& scheme);
// Writes the name and requires it to read back byte for byte; every failure is
// "推荐方案命名/名称回读失败" (a write that took place is not undone).
Result<void> write_friendly_name(platform::PowerSchemes& power, const Guid& scheme,
                                 const std::string& name);

// A scheme already gone counts as deleted; otherwise "删除临时电源方案失败: " + status.
Result<void> delete_power_scheme(platform::PowerSchemes& power, const Guid& scheme);

// True or false only when Windows says so: an enumeration that fails is
// "枚举方案失败: " + status (0 for a wrong returned size), and 4096 schemes without
// the end of the list are "方案数量超过枚举预算，未假定目标不存在".
Result<bool> scheme_exists(platform::PowerSchemes& power, const Guid& scheme);

// The scheme Windows lists at `index`, or the status it answered: ERROR_NO_MORE_ITEMS
// past the end, 0 when it succeeded with a returned size other than a GUID's.
std::expected<Guid, std::uint32_t> enumerated_scheme_at(platform::PowerSchemes& power, std::uint32_t index);
inline constexpr std::uint32_t kSchemeEnumerationBudget = 4096;

// A copy of `source` under exactly `wanted`: `failure_prefix` + status, or
// "复制方案返回了不同身份；保留事务供核查" when Windows made it under another identity
// (that copy is left in place).
Result<void> duplicate_power_scheme(platform::PowerSchemes& power, const Guid& source,
                                    const Guid& wanted, const char* failure_prefix = "创建指定副本失败: ");

}  // namespace kova::power_plan
