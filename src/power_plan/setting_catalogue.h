#pragma once
// The checked-in catalogue: the power settings whose meaning the system knows, each
// by subgroup GUID, setting GUID and Windows SDK symbol (none for some). Stored as
// JSON text inside the executable, in ascending order of subgroup, then setting.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace kova::power_plan {

struct Identity {
  std::string subgroup;
  std::string guid;
  std::optional<std::string> symbol;

  static auto json_record() {
    using namespace json;
    return record<Identity>("Identity", field("subgroup", &Identity::subgroup),
                            field("guid", &Identity::guid),
                            optional_field("symbol", &Identity::symbol));
  }
};

// Parsed once, on first use, and shared read-only by every thread. A text that does
// not parse is a broken build: the process stops with "checked-in power setting
// identities".
const std::vector<Identity>& checked_in_setting_identities();

// The first row with exactly these texts (case-sensitive), or null.
const Identity* find_identity(std::string_view subgroup, std::string_view guid);

// The stored text (generated from setting_identities.json).
std::string_view checked_in_setting_identities_text();

}  // namespace kova::power_plan
