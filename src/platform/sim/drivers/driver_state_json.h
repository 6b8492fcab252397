/*
 * Ties the members of the driver structs to named JSON fields, with one Record specialization for
 * each struct. SimPawnIo is the outer record, and its register list and mailbox rely on the
 * specializations above it. The quoted names belong to the file format, so renaming one changes
 * which files can be read.
 */
#pragma once
// The state file's form of the machine's outside drivers.
#include "json/json.h"
#include "platform/sim/drivers/sim_driver_state.h"

namespace kova::json {

template <>
struct Record<platform::sim::SimMsr> {
  static auto layout() {
    using M = platform::sim::SimMsr;
    return record<M>("SimMsr", field("index", &M::index), field("value", &M::value),
                     field_or("scope", &M::scope, std::string("package")));
  }
};

template <>
struct Record<platform::sim::SimMsrWrite> {
  static auto layout() {
    using W = platform::sim::SimMsrWrite;
    // An optional processor keeps "none named" apart from processor 0.
    return record<W>("SimMsrWrite", field("index", &W::index),
                     optional_field("processor", &W::processor), field("value", &W::value));
  }
};

template <>
struct Record<platform::sim::SimOcMailbox> {
  static auto layout() {
    using O = platform::sim::SimOcMailbox;
    // written_core is optional because a written word of 0 differs from no write at all; the plain
    // words and counters fall back to 0.
    return record<O>("SimOcMailbox", field_or("core", &O::core, 0u), field_or("ring", &O::ring, 0u),
                     field_or("busy_reads", &O::busy_reads, 0u),
                     optional_field("written_core", &O::written_core),
                     field_or("register_value", &O::register_value, std::uint64_t{0}),
                     field_or("busy_left", &O::busy_left, 0u),
                     optional_field("last_processor", &O::last_processor));
  }
};

template <>
struct Record<platform::sim::SimPawnIo> {
  static auto layout() {
    using P = platform::sim::SimPawnIo;
    // An empty object describes an installed, running driver with no registers and no mailbox, and
    // install_profile_drivers gives it a running service.
    return record<P>("SimPawnIo", field_or("installed", &P::installed, true),
                     field_or("running", &P::running, true),
                     field_or("version", &P::version, std::string("2.0.0")),
                     field_or("module_sha256", &P::module_sha256, std::string()),
                     field_or("msrs", &P::msrs, {}), field_or("written", &P::written, {}),
                     optional_field("oc_mailbox", &P::oc_mailbox));
  }
};

}  // namespace kova::json
