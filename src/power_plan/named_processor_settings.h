#pragma once
// The processor settings that carry a key of their own: what edits, the custom plan
// and the inventory name them by. All are in the processor subgroup.
#include <span>
#include <string_view>

namespace kova::power_plan {

inline constexpr std::string_view kProcessorSubgroup = "54533251-82be-4824-96c1-47b60b740d00";

struct NamedProcessorSetting {
  std::string_view key;
  std::string_view label;   // for display
  std::string_view symbol;  // the Windows SDK name of the setting GUID
  std::string_view guid;
  std::string_view group;
};

std::span<const NamedProcessorSetting> named_processor_settings();

// The first row with this setting GUID (processor subgroup assumed), or null.
const NamedProcessorSetting* find_named_setting_by_guid(std::string_view guid);
const NamedProcessorSetting* find_named_setting(std::string_view key);

}  // namespace kova::power_plan
