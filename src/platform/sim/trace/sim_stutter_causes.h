#pragma once
// The stutters of the machine's frame models that name a cause, placed on the
// performance counter: from the present before the late frame to the late present.
// The kernel's trace source and the PresentMon service shape that moment after the
// cause, so a diagnostic run on the machine finds what the profile put there.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/machine/machine_state.h"
#include "platform/sim/timing/sim_counter_map.h"

namespace kova::platform::sim {

enum class SimStutterCauseKind { none, dpc, ready_wait, file_io, gpu };

struct SimStutterCause {
  SimStutterCauseKind kind = SimStutterCauseKind::none;
  // The driver's file name for "dpc:", the executable's name for "file_io:".
  std::string subject;
};

// "dpc:storport.sys", "ready_wait", "file_io:Steam.exe", "gpu"; any other text
// (and a "dpc:" or "file_io:" without a name) names no cause.
SimStutterCause stutter_cause(const std::string& text);

struct SimCausedStutter {
  std::uint32_t pid = 0;  // the stuttering process
  SimStutterCause cause;
  std::int64_t start_qpc = 0;
  std::int64_t end_qpc = 0;
};

// The caused stutters of the running processes that overlap [from_qpc, to_qpc), in
// the order of their starts.
std::vector<SimCausedStutter> caused_stutters(const MachineState& s, const SimCounterMap& counter,
                                              std::int64_t from_qpc, std::int64_t to_qpc);

}  // namespace kova::platform::sim
