#pragma once
// Where the simulated machine runs each thread's load. A thread runs on its selected
// CPU Sets, else its process's default CPU Sets, within its affinity (its group
// affinity, else its process's mask); when the two share no processor, the affinity
// wins. Its load spreads evenly over those processors, and a processor's busy share
// is the sum of what lands on it, at most 100 %.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

// Positions in `s.cpu_sets` (processor order) the thread may run on.
std::vector<std::size_t> thread_processors(const MachineState& s, const SimProcess& owner, const SimThread& thread);

// Why Windows would refuse the process's CPU Sets or affinities, or its threads',
// on this topology (an id it lacks, an empty mask, a processor outside the group).
std::optional<std::string> refused_placement(const MachineState& s, const SimProcess& process);

// Each processor's busy share (0-100) over [from, to), from the processor time the
// threads used in it.
std::vector<double> processor_busy(const MachineState& s, std::uint64_t from, std::uint64_t to);

}  // namespace kova::platform::sim
