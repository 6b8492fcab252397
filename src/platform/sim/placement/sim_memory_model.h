#pragma once
// How memory moves on the simulated machine. A trimmed working set gives what lies
// above its floor to the standby and modified lists and grows back over time, each
// page a page fault, out of free memory; the purge commands move lists to free or to
// standby. Growth is computed when read, so figures are exact under a test's clock;
// a change first settles what grew so far.
#include <cstdint>

#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

inline constexpr std::uint64_t kPageSize = 4096;
// The machine's times are FILETIME ticks of 100 ns.
inline constexpr double kFiletimePerSecond = 10'000'000.0;

std::uint64_t working_set_now(const SimWorkingSet& ws, std::uint64_t now);
std::uint64_t page_faults_now(const SimWorkingSet& ws, std::uint64_t now);

// The lists as they stand now, with what regrew since the last change taken from free.
SimMemory memory_now(const MachineState& s, std::uint64_t now);
std::uint64_t available_physical(const SimMemory& m);
std::uint64_t commit_total(const MachineState& s);
std::uint64_t commit_limit(const SimMemory& m);

// Folds what every working set regrew into the stored figures (a change of the
// processes and memory areas).
void settle_memory(MachineState& s, std::uint64_t now);
// Trims one process (settled first); what lay above its floor goes to the lists.
void trim_working_set(MachineState& s, SimProcess& process, std::uint64_t now);

enum class MemoryList { standby, low_priority_standby, modified };
// Another program's purge: standby lists go to free, the modified list is written
// out to standby.
void purge_list(MachineState& s, MemoryList list, std::uint64_t now);
// The system file cache is flushed to standby.
void flush_file_cache(MachineState& s, std::uint64_t now);

}  // namespace kova::platform::sim
