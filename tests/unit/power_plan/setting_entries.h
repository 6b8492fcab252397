#pragma once
// Inventory entries written by hand, for the tests that judge edits and packages
// against a few settings rather than a whole scheme.
#include <cstdint>
#include <optional>
#include <string>

#include "power_plan/setting_inventory.h"

namespace kova::testing {

// An editable entry of a 0-100 range in steps of 1.
inline power_plan::SettingEntry editable_entry(std::string subgroup, std::string guid, std::optional<std::string> key,
                                               std::string name, std::optional<std::uint32_t> ac,
                                               std::optional<std::uint32_t> dc) {
  power_plan::SettingEntry e;
  e.subgroup_guid = std::move(subgroup);
  e.guid = std::move(guid);
  e.key = std::move(key);
  e.name = std::move(name);
  e.ac = ac;
  e.dc = dc;
  e.minimum = 0;
  e.maximum = 100;
  e.increment = 1;
  e.editable = true;
  e.manual_status = "editable";
  return e;
}

}  // namespace kova::testing
