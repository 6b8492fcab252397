#pragma once
// The machine's CPU Set topology, read afresh from the system on every call.
#include "core/result.h"
#include "games/cpu_sets/cpu_set_topology.h"
#include "platform/cpu_sets.h"

namespace kova::games {

// A size query, then the buffer of that size, walked.
Result<CpuSetTopology> read_cpu_set_topology(platform::CpuSets& cpu_sets);

}  // namespace kova::games
