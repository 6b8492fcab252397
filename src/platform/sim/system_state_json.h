/*
 * Maps services, power schemes and network adapters to JSON objects through Record specialisations
 * that pair keys with members. What identifies an entry (a name, a guid or a keyword) is a plain
 * `field`, while the rest are `field_or` with a fallback, so a hand-written state needs to name
 * only what differs. Power data nests as state, schemes, subgroups and settings, and each inner
 * type's record stands before the one that contains it.
 */
#pragma once
// The state file's form of the services, power schemes and network adapters.
#include "json/json.h"
#include "platform/sim/sim_system_state.h"

namespace kova::json {

template <>
struct Record<platform::sim::SimService> {
  static auto layout() {
    using S = platform::sim::SimService;
    // Changing a fallback changes what existing short entries mean. An entry with only a "name"
    // reads as start type 3, state 1, accepting stops, with no delays and no pending target.
    return record<S>(
        "SimService", field("name", &S::name), field_or("display_name", &S::display_name, ""),
        field_or("service_type", &S::service_type, 0x20u),
        field_or("start_type", &S::start_type, 3u),
        field_or("delayed_auto_start", &S::delayed_auto_start, false),
        field_or("state", &S::state, 1u), field_or("pending_target", &S::pending_target, 0u),
        field_or("settles_at_filetime", &S::settles_at_filetime, 0ull),
        field_or("start_delay_ms", &S::start_delay_ms, 0u),
        field_or("stop_delay_ms", &S::stop_delay_ms, 0u),
        field_or("accepts_stop", &S::accepts_stop, true),
        field_or("deny_access", &S::deny_access, 0u),
        field_or("auto_start_change_clears_delayed", &S::auto_start_change_clears_delayed, false),
        field_or("config_size", &S::config_size, 0u), field_or("binary_path", &S::binary_path, ""));
  }
};

// Stands ahead of the subgroup's record because C++ wants an explicit specialisation declared
// before any use that would instantiate it; keep the order when adding types.
template <>
struct Record<platform::sim::SimPowerSetting> {
  static auto layout() {
    using S = platform::sim::SimPowerSetting;
    // With only a "guid", both values and both range ends are 0, but the increment is 1.
    return record<S>(
        "SimPowerSetting", field("guid", &S::guid), field_or("name", &S::name, ""),
        field_or("alias", &S::alias, ""), field_or("ac", &S::ac, 0u), field_or("dc", &S::dc, 0u),
        field_or("options", &S::options, {}), field_or("range_min", &S::range_min, 0u),
        field_or("range_max", &S::range_max, 0u),
        field_or("range_increment", &S::range_increment, 1u), field_or("units", &S::units, ""));
  }
};

template <>
struct Record<platform::sim::SimPowerSubgroup> {
  static auto layout() {
    using S = platform::sim::SimPowerSubgroup;
    return record<S>("SimPowerSubgroup", field("guid", &S::guid), field_or("name", &S::name, ""),
                     field_or("alias", &S::alias, ""), field_or("settings", &S::settings, {}));
  }
};

template <>
struct Record<platform::sim::SimPowerScheme> {
  static auto layout() {
    using S = platform::sim::SimPowerScheme;
    return record<S>("SimPowerScheme", field("guid", &S::guid), field_or("name", &S::name, ""),
                     field_or("alias", &S::alias, ""), field_or("subgroups", &S::subgroups, {}));
  }
};

// Has no required member: an empty object reads as no schemes, an empty active scheme and zero
// activations.
template <>
struct Record<platform::sim::SimPowerState> {
  static auto layout() {
    using S = platform::sim::SimPowerState;
    return record<S>("SimPowerState", field_or("active_scheme", &S::active_scheme, ""),
                     field_or("schemes", &S::schemes, {}),
                     field_or("activations", &S::activations, 0u));
  }
};

template <>
struct Record<platform::sim::SimAdvancedProperty> {
  static auto layout() {
    using S = platform::sim::SimAdvancedProperty;
    // Both lists may be left out and are then empty.
    return record<S>("SimAdvancedProperty", field("keyword", &S::keyword),
                     field_or("values", &S::values, {}),
                     field_or("valid_values", &S::valid_values, {}));
  }
};

template <>
struct Record<platform::sim::SimNetAdapter> {
  static auto layout() {
    using S = platform::sim::SimNetAdapter;
    // An adapter given by name alone counts as physical and IP-enabled, with no advanced
    // properties.
    return record<S>("SimNetAdapter", field("name", &S::name),
                     field_or("interface_guid", &S::interface_guid, ""),
                     field_or("interface_description", &S::interface_description, ""),
                     field_or("physical", &S::physical, true),
                     field_or("ip_enabled", &S::ip_enabled, true),
                     field_or("netbios_option", &S::netbios_option, 0u),
                     field_or("netbios_set_result", &S::netbios_set_result, 0u),
                     field_or("advanced", &S::advanced, {}));
  }
};

}  // namespace kova::json
