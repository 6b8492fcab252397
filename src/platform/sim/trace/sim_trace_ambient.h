#pragma once
// What the machine's kernel reports by itself to a kernel session, from its
// profile: the rundown of its driver images and threads when the session starts,
// then its drivers' DPCs and ISRs at their rates and durations, the switches and
// ready events of the threads of games that present frames, and the file I/O of
// processes with an I/O rate. Each kind only when the session's flags ask for it.
// A stutter of a frame model that names its cause shapes its moment: a DPC storm of
// the driver, long ready waits of the game's threads, or a burst of reads by the
// process. The same machine and window give the same events.
#include <cstdint>
#include <vector>

#include "platform/sim/machine/machine_state.h"
#include "platform/sim/timing/sim_counter_map.h"
#include "platform/sim/trace/sim_trace_events.h"

namespace kova::platform::sim {

std::vector<SimTraceEvent> session_rundown(const MachineState& s, const SimTraceSession& session);

// The events stamped in [from_qpc, to_qpc), in stamp order. `counter` places the
// frame models' stutters on the counter.
std::vector<SimTraceEvent> ambient_events(const MachineState& s, const SimTraceSession& session,
                                          const SimCounterMap& counter, std::int64_t from_qpc,
                                          std::int64_t to_qpc);

}  // namespace kova::platform::sim
