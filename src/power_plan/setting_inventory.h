#pragma once
// The setting inventory of one power scheme: every setting as Windows reports it
// (identity, names, AC/DC values, range or options, texts, attributes) and, in the
// classified form, the verdicts of the catalogue and the machine. Written in the
// key order below, an absent value as null; nothing reads it back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "power_plan/machine_support.h"

namespace kova::power_plan {

struct SettingOption {
  std::uint32_t index = 0;
  std::string name;  // trimmed, never empty
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<std::uint32_t> value_type;
  std::string description;  // trimmed; empty when unreadable

  static auto json_record() {
    using namespace json;
    using O = SettingOption;
    return record<O>("SettingOption", field("index", &O::index), field("name", &O::name),
                     optional_field("data", &O::data),
                     optional_field("value_type", &O::value_type),
                     field("description", &O::description));
  }
};

struct SettingEntry {
  std::string subgroup_guid;
  std::string subgroup_name;
  std::string guid;
  std::string name;
  std::optional<std::string> key;
  std::string group;
  std::optional<std::uint32_t> ac;
  std::optional<std::uint32_t> dc;
  std::optional<std::uint32_t> minimum;
  std::optional<std::uint32_t> maximum;
  std::optional<std::uint32_t> increment;
  std::vector<std::uint32_t> possible_values;
  std::optional<std::string> error;
  std::string search_status;
  std::string search_reason;
  bool editable = false;
  std::string manual_status;
  std::string manual_reason;
  std::string description;
  std::string units;
  std::vector<SettingOption> options;
  std::optional<std::string> metadata_error;
  std::string interface_source;
  std::vector<std::uint32_t> blocked_values;
  std::string applicability_status;
  std::string applicability_reason;
  std::optional<std::uint32_t> attributes;

  static auto json_record() {
    using namespace json;
    using E = SettingEntry;
    return record<E>(
        "SettingEntry", field("subgroup_guid", &E::subgroup_guid),
        field("subgroup_name", &E::subgroup_name), field("guid", &E::guid),
        field("name", &E::name), optional_field("key", &E::key), field("group", &E::group),
        optional_field("ac", &E::ac), optional_field("dc", &E::dc),
        optional_field("minimum", &E::minimum), optional_field("maximum", &E::maximum),
        optional_field("increment", &E::increment), field("possible_values", &E::possible_values),
        optional_field("error", &E::error), field("search_status", &E::search_status),
        field("search_reason", &E::search_reason), field("editable", &E::editable),
        field("manual_status", &E::manual_status), field("manual_reason", &E::manual_reason),
        field("description", &E::description), field("units", &E::units),
        field("options", &E::options), optional_field("metadata_error", &E::metadata_error),
        field("interface_source", &E::interface_source),
        field("blocked_values", &E::blocked_values),
        field("applicability_status", &E::applicability_status),
        field("applicability_reason", &E::applicability_reason),
        optional_field("attributes", &E::attributes));
  }
};

struct SettingInventory {
  std::string scheme_guid;
  std::vector<SettingEntry> settings;  // subgroups in Windows order, then no subgroup
  std::vector<std::string> errors;     // one per group whose settings could not be listed
  MachineSupport machine;              // all unknown in the raw inventory

  static auto json_record() {
    using namespace json;
    using I = SettingInventory;
    return record<I>("SettingInventory", field("scheme_guid", &I::scheme_guid),
                     field("settings", &I::settings), field("errors", &I::errors),
                     field("machine", &I::machine));
  }
};

}  // namespace kova::power_plan
