/*
 * Maps the simulated power store to and from JSON, one layout per struct, nested from the state
 * down to options and scheme values. Identifying members such as guid and index use field, while
 * nearly everything else uses field_or with a default, so a short profile need only give what
 * differs. SimPowerValue has its own Codec because it is written as an array and not as an object.
 */
#pragma once
// The state file's form of the power store. A scheme value is also accepted in its
// positional form [subgroup, setting, ac, dc], which keeps machine profiles short.
#include "json/json.h"
#include "platform/sim/power/sim_power_state.h"

namespace kova::json {

template <>
struct Record<platform::sim::SimPowerOption> {
  static auto layout() {
    using S = platform::sim::SimPowerOption;
    return record<S>("SimPowerOption", field("index", &S::index), field_or("name", &S::name, ""),
                     field_or("description", &S::description, ""),
                     field_or("value_type", &S::value_type, 4u), field_or("data", &S::data, {}));
  }
};

template <>
struct Record<platform::sim::SimPowerSetting> {
  static auto layout() {
    using S = platform::sim::SimPowerSetting;
    // The defaults decide how a short entry behaves: with neither options nor a range,
    // power_value_in_domain accepts only 0, and attributes 0 leaves the hide bit clear, so a plain
    // powercfg /query lists the setting.
    return record<S>(
        "SimPowerSetting", field("guid", &S::guid), field_or("name", &S::name, ""),
        field_or("description", &S::description, ""), field_or("alias", &S::alias, ""),
        field_or("options", &S::options, {}), field_or("range_min", &S::range_min, 0u),
        field_or("range_max", &S::range_max, 0u),
        field_or("range_increment", &S::range_increment, 1u), field_or("units", &S::units, ""),
        field_or("attributes", &S::attributes, 0u));
  }
};

template <>
struct Record<platform::sim::SimPowerSubgroup> {
  static auto layout() {
    using S = platform::sim::SimPowerSubgroup;
    return record<S>("SimPowerSubgroup", field("guid", &S::guid), field_or("name", &S::name, ""),
                     field_or("description", &S::description, ""),
                     field_or("alias", &S::alias, ""), field_or("attributes", &S::attributes, 0u),
                     field_or("settings", &S::settings, {}));
  }
};

// A scheme value is written in its positional form [subgroup, setting, ac, dc]: a
// scheme holds one per setting, and the store is rewritten at every change. Both
// forms are read.
template <>
struct Codec<platform::sim::SimPowerValue> {
  using S = platform::sim::SimPowerValue;
  static auto layout() {
    // The order of these fields is the order of the slots in the array that encode writes. Slots
    // have no names, so both places must change together.
    return record<S>("SimPowerValue", field("subgroup", &S::subgroup), field("setting", &S::setting),
                     optional_field("ac", &S::ac), optional_field("dc", &S::dc));
  }
  static Decoded<S> decode(const Value& v) {
    return detail::decode_record<S, &Codec::layout>(v);
  }
  static Value encode(const S& value) {
    // All four slots are written even when ac or dc is unset; dropping an unset ac would move dc
    // into its place.
    return Value(Array{Value(value.subgroup), Value(value.setting), encode_as(value.ac),
                       encode_as(value.dc)});
  }
};

template <>
struct Record<platform::sim::SimPowerScheme> {
  static auto layout() {
    using S = platform::sim::SimPowerScheme;
    // A scheme is enumerated unless it says otherwise. With enumerated false it stays in the
    // store, but powercfg answers as if it did not exist.
    return record<S>("SimPowerScheme", field("guid", &S::guid), field_or("name", &S::name, ""),
                     field_or("description", &S::description, ""),
                     field_or("alias", &S::alias, ""), field_or("enumerated", &S::enumerated, true),
                     field_or("values", &S::values, {}));
  }
};

template <>
struct Record<platform::sim::SimPowerCapabilities> {
  static auto layout() {
    using S = platform::sim::SimPowerCapabilities;
    // These defaults apply to members left out of a given object. When the whole "capabilities"
    // object is absent, SimPowerState takes a value-initialised struct, so the struct's own
    // initialisers should agree with this list.
    return record<S>(
        "SimPowerCapabilities", field_or("power_button", &S::power_button, true),
        field_or("sleep_button", &S::sleep_button, false), field_or("lid", &S::lid, false),
        field_or("s1", &S::s1, false), field_or("s2", &S::s2, false), field_or("s3", &S::s3, true),
        field_or("s4", &S::s4, true), field_or("s5", &S::s5, true),
        field_or("hiber_file", &S::hiber_file, true), field_or("batteries", &S::batteries, false),
        field_or("aoac", &S::aoac, false), field_or("video_dim", &S::video_dim, false));
  }
};

template <>
struct Record<platform::sim::SimPowerState> {
  static auto layout() {
    using S = platform::sim::SimPowerState;
    // An empty object is a valid state: no active scheme, no tables and no activations counted.
    return record<S>("SimPowerState", field_or("active_scheme", &S::active_scheme, ""),
                     field_or("subgroups", &S::subgroups, {}), field_or("schemes", &S::schemes, {}),
                     field_or("activations", &S::activations, 0u),
                     field_or("capabilities", &S::capabilities, {}));
  }
};

}  // namespace kova::json
