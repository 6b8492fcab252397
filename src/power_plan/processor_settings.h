#pragma once
// The named processor settings of a scheme: read one by key, read all with their
// domains and whether this machine may offer them, check the custom plan's edits
// against what was read, and write AC values into a scheme copy with a before-check
// and an exact read-back. Only AC value indexes, all in the processor subgroup.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/power.h"
#include "power_plan/machine_support.h"
#include "power_plan/power_plan_change.h"
#include "power_plan/scheme_guid.h"
#include "power_plan/setting_classification.h"

namespace kova::power_plan {

// "不支持的电源设置键: " + key, or "读取电源设置失败: " + status.
Result<std::uint32_t> read_processor_setting(platform::PowerSchemes& power, const Guid& scheme,
                                             std::string_view key);

struct ProcessorSettingUnavailable {
  std::string key;
  std::string label;
  std::string message;
  std::string status;  // "unconfirmed", "not_applicable" or "read_error"
};

struct ProcessorSettings {
  std::vector<ProcessorSettingRange> ranges;
  std::vector<ProcessorSettingUnavailable> unavailable;
};

// Both lists in table order; a setting that cannot be read is listed unavailable.
ProcessorSettings read_setting_range(platform::PowerSchemes& power, const Guid& scheme,
                                     const EfficiencyClassReader& efficiency_classes);

// The custom plan's edit: the value the user saw and the one wanted.
struct CustomEdit {
  std::string key;
  std::uint32_t expected_ac = 0;
  std::uint32_t value = 0;
};

// Edit by edit, the first failure stops: the key followed by " 未适配或当前不适用",
// " 已被外部修改，请刷新后重新编辑" or " 没有实际改动".
Result<std::vector<ProcessorSettingWrite>> check_custom_edits(const std::vector<CustomEdit>& edits,
                                                              const std::vector<ProcessorSettingRange>& ranges);

// Writes into `scheme` (a copy the caller switches to itself) after the relations and
// a before-check of every range pass; a failed write or read-back keeps the earlier
// writes. One change per write, in order.
Result<std::vector<PowerPlanChange>> write_processor_settings(
    platform::PowerSchemes& power, const Guid& scheme, const std::vector<ProcessorSettingWrite>& writes,
    const std::vector<ProcessorSettingRange>& ranges);

}  // namespace kova::power_plan
