/*
 * Describes to the JSON layer how the simulated network state maps to object keys, so that
 * requests and state can be decoded field by field. The network record contains lists of the other
 * two.
 */
#pragma once
#include "json/record.h"
#include "platform/sim/network/sim_network_state.h"

namespace kova::json {

template <>
struct Record<platform::sim::SimInterfaceRow> {
  static auto layout() {
    using R = platform::sim::SimInterfaceRow;
    // These fallbacks repeat the struct's own member initializers. Keep the two in step, or an
    // omitted key would mean something other than a default-constructed row.
    return strict_record<R>("SimInterfaceRow", field_or("type", &R::type, 6u), field_or("length", &R::length, 6u),
                            field_or("hardware", &R::hardware, true), field_or("filter", &R::filter, false),
                            field_or("connector", &R::connector, true),
                            field_or("permanent_address", &R::permanent_address, std::string()));
  }
};

template <>
struct Record<platform::sim::SimHostRoute> {
  static auto layout() {
    using R = platform::sim::SimHostRoute;
    // Neither field has a fallback, since a route needs both its name and its address.
    return strict_record<R>("SimHostRoute", field("name", &R::name), field("address", &R::address));
  }
};

template <>
struct Record<platform::sim::SimNetwork> {
  static auto layout() {
    using N = platform::sim::SimNetwork;
    return record<N>("SimNetwork", field_or("interface_rows", &N::interface_rows, {}),
                     field_or("hosts", &N::hosts, {}), field_or("trusted_roots", &N::trusted_roots, {}));
  }
};

}  // namespace kova::json
