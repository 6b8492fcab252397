/*
 * Describes to the json library how five structs of the simulated machine's state are laid out as
 * objects. Each struct gets a Record specialisation whose static layout() pairs a key with a
 * pointer to member, so one list ties the stored key to the field it fills. Entries made with
 * field_or also carry the value that stands in for an absent key, so a short object can describe a
 * whole struct. Renaming a key changes which stored text matches, while renaming a member does
 * not.
 */
#pragma once
// The state file's form of the services, power schemes and network adapters.
#include "json/json.h"
#include "platform/sim/power/sim_power_state_json.h"
#include "platform/sim/services/sim_system_state.h"

namespace kova::json {

// The name is the one entry without a default. An object holding just a name gives a service with
// accepts_stop true, both delays 0 and empty paths.
template <>
struct Record<platform::sim::SimService> {
  static auto layout() {
    using S = platform::sim::SimService;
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
        field_or("config_size", &S::config_size, 0u), field_or("binary_path", &S::binary_path, ""),
        field_or("process_image", &S::process_image, ""),
        field_or("restarts_after_stop", &S::restarts_after_stop, false));
  }
};

// Declared ahead of the adapter's record, because a specialisation must be seen before any use
// that would instantiate the general template.
template <>
struct Record<platform::sim::SimAdvancedProperty> {
  static auto layout() {
    using S = platform::sim::SimAdvancedProperty;
    return record<S>("SimAdvancedProperty", field("keyword", &S::keyword),
                     field_or("values", &S::values, {}),
                     field_or("valid_values", &S::valid_values, {}));
  }
};

template <>
struct Record<platform::sim::SimNetAdapter> {
  static auto layout() {
    using S = platform::sim::SimNetAdapter;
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

// No key is required here. An absent piece_bytes reads as 0, whereas flip_byte and drop_after are
// given no default value at all.
template <>
struct Record<platform::sim::SimReleaseServer> {
  static auto layout() {
    using S = platform::sim::SimReleaseServer;
    // body_delta spells out a signed 64-bit zero, as a plain 0 would be an int.
    return record<S>("SimReleaseServer", field_or("status", &S::status, 200u),
                     field_or("redirects", &S::redirects, 0u),
                     field_or("content_length", &S::content_length, true),
                     field_or("body_delta", &S::body_delta, std::int64_t{0}),
                     optional_field("flip_byte", &S::flip_byte),
                     field_or("piece_bytes", &S::piece_bytes, 0u), field_or("pause_ms", &S::pause_ms, 0u),
                     optional_field("drop_after", &S::drop_after));
  }
};

template <>
struct Record<platform::sim::SimInstallerAnswer> {
  static auto layout() {
    using S = platform::sim::SimInstallerAnswer;
    return record<S>("SimInstallerAnswer", field_or("answer", &S::answer, std::string("install")),
                     field_or("console", &S::console, true));
  }
};

}  // namespace kova::json
