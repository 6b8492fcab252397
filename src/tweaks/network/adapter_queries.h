#pragma once
// Network adapters as Windows PowerShell reports and changes them: one hidden
// PowerShell process per query or change, the answers read as JSON records. Texts put
// into a script stand between single quotes with every quote character doubled; an
// adapter's name given to -Name, which takes a wildcard pattern, is escaped to match
// only itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "platform/children.h"
#include "tweaks/powershell.h"

namespace kova::tweaks {

// One IP-enabled adapter configuration (Win32_NetworkAdapterConfiguration).
struct NetbiosAdapterState {
  std::string SettingID;
  std::string Description;
  std::uint32_t Option = 0;  // TcpipNetbiosOptions: 0 from DHCP, 1 on, 2 off

  static auto json_record() {
    using namespace json;
    using S = NetbiosAdapterState;
    return record<S>("NetbiosAdapterState", field("SettingID", &S::SettingID),
                     field("Description", &S::Description), field("Option", &S::Option));
  }
};

// One physical adapter with the advanced property "*NumRssQueues".
struct RssAdapterState {
  std::string Name;
  std::optional<std::string> InterfaceGuid;
  std::optional<std::string> InterfaceDescription;
  std::uint32_t Queues = 0;

  static auto json_record() {
    using namespace json;
    using S = RssAdapterState;
    return record<S>("RssAdapterState", field("Name", &S::Name),
                     optional_field("InterfaceGuid", &S::InterfaceGuid),
                     optional_field("InterfaceDescription", &S::InterfaceDescription),
                     field("Queues", &S::Queues));
  }
};

// One "*InterruptModeration" property of a physical adapter.
struct NicAdapterState {
  std::string Name;
  std::string Value;
  std::vector<std::string> ValidValues;

  static auto json_record() {
    using namespace json;
    using S = NicAdapterState;
    return record<S>("NicAdapterState", field("Name", &S::Name), field("Value", &S::Value),
                     field_or("ValidValues", &S::ValidValues, {}));
  }
};

// The query scripts and change commands, exactly as they are run.
extern const std::string_view kNetbiosQueryScript;
extern const std::string_view kRssQueryScript;
extern const std::string_view kModerationQueryScript;
std::string netbios_option_script(std::string_view setting_id, std::uint32_t option);
std::string rss_queue_count_command(std::string_view adapter, std::uint32_t queues);
std::string nic_moderation_command(std::string_view adapter, std::string_view value);

Result<std::vector<NetbiosAdapterState>> read_netbios_adapter_states(
    platform::SystemPrograms& programs);
Result<std::vector<RssAdapterState>> read_rss_adapter_states(platform::SystemPrograms& programs);
Result<std::vector<NicAdapterState>> read_nic_moderation_states(platform::SystemPrograms& programs);

Result<void> set_netbios_option(platform::SystemPrograms& programs, std::string_view setting_id,
                                std::uint32_t option);
Result<void> set_rss_queue_count(platform::SystemPrograms& programs, std::string_view adapter,
                                 std::uint32_t queues);
Result<void> set_nic_moderation_value(platform::SystemPrograms& programs, std::string_view adapter,
                                      std::string_view value);

// Reads a list of records the way ConvertTo-Json writes one: an array, or a lone
// object for a single row. Failures read `prefix` + the JSON reader's description.
template <class T>
Result<std::vector<T>> read_adapter_rows(const json::Value& value, std::string_view prefix) {
  if (value.is_array()) {
    auto rows = json::decode<std::vector<T>>(value);
    if (!rows) return fail(std::string(prefix) + json::error_into_message(rows.error()));
    return std::move(*rows);
  }
  auto row = json::decode<T>(value);
  if (!row) return fail(std::string(prefix) + json::error_into_message(row.error()));
  return std::vector<T>{std::move(*row)};
}

}  // namespace kova::tweaks
