/*
 * Describes the tracing state to the JSON layer, one Record specialization per struct. Each layout
 * pairs a JSON key with a member pointer, and field_or adds a fallback value. The state's layout
 * holds lists of the other three structs, so it depends on their records. The fallbacks repeat the
 * structs' own default initialisers and should change together with them.
 */
#pragma once
// The state file's form of the machine's event tracing.
#include "json/json.h"
#include "platform/sim/trace/sim_trace_state.h"

namespace kova::json {

// Only the name and the handle, which identify a session, have no fallback. A member added to the
// struct needs an entry here too, or the layout doesn't cover it while operator== still compares
// it.
template <>
struct Record<platform::sim::SimTraceSession> {
  static auto layout() {
    using S = platform::sim::SimTraceSession;
    return record<S>("SimTraceSession", field("name", &S::name), field("handle", &S::handle),
                     field_or("owner_pid", &S::owner_pid, 0u), field_or("kernel", &S::kernel, false),
                     field_or("enable_flags", &S::enable_flags, 0u), field_or("log_file_mode", &S::log_file_mode, 0u),
                     field_or("buffer_size_kb", &S::buffer_size_kb, 0u),
                     field_or("minimum_buffers", &S::minimum_buffers, 0u),
                     field_or("maximum_buffers", &S::maximum_buffers, 0u),
                     field_or("client_context", &S::client_context, 0u),
                     field_or("start_qpc", &S::start_qpc, std::int64_t{0}),
                     field_or("events_lost", &S::events_lost, 0u), field_or("replay", &S::replay, ""),
                     field_or("buffers_lost", &S::buffers_lost, 0u), field_or("client_pid", &S::client_pid, 0u),
                     field_or("client_session", &S::client_session, std::uint64_t{0}));
  }
};

template <>
struct Record<platform::sim::SimTraceStop> {
  static auto layout() {
    using S = platform::sim::SimTraceStop;
    return record<S>("SimTraceStop", field("handle", &S::handle), field("stop_qpc", &S::stop_qpc));
  }
};

// The image's path, base and size carry no fallback; rates and durations fall back to 0.
template <>
struct Record<platform::sim::SimKernelDriver> {
  static auto layout() {
    using D = platform::sim::SimKernelDriver;
    return record<D>("SimKernelDriver", field("path", &D::path), field("base", &D::base), field("size", &D::size),
                     field_or("dpc_per_s", &D::dpc_per_s, 0.0), field_or("dpc_us", &D::dpc_us, 0.0),
                     field_or("isr_per_s", &D::isr_per_s, 0.0), field_or("isr_us", &D::isr_us, 0.0),
                     field_or("msi", &D::msi, false));
  }
};

template <>
struct Record<platform::sim::SimTraceState> {
  static auto layout() {
    using T = platform::sim::SimTraceState;
    // The fallback for next_handle equals the struct's initial 0x20, so handles start from the
    // same value as in a fresh state.
    return record<T>("SimTraceState", field_or("sessions", &T::sessions, {}), field_or("stops", &T::stops, {}),
                     field_or("next_handle", &T::next_handle, 0x20ull),
                     field_or("armed_replay", &T::armed_replay, ""), field_or("drivers", &T::drivers, {}));
  }
};

}  // namespace kova::json
