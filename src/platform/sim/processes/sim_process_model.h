#pragma once
// The one model of the simulated machine's processes and threads, as operations on
// its state: ids from one pool shared by processes and threads (multiples of four,
// an id reused only after its holder ended, with a new creation time), starting and
// ending processes and threads, scheduled ends, and what Windows accepts as priority
// values. Every area that touches processes goes through these.
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

// How many ended processes the machine keeps for the handles still open on them,
// and how many ended threads a process keeps before it folds their times together.
inline constexpr std::size_t kKeptEndedProcesses = 64;
inline constexpr std::size_t kKeptEndedThreads = 64;

bool process_runs(const SimProcess& process, std::uint64_t now);
bool thread_runs(const SimProcess& owner, const SimThread& thread, std::uint64_t now);

const SimProcess* find_running(const MachineState& s, std::uint32_t pid, std::uint64_t now);
SimProcess* find_running(MachineState& s, std::uint32_t pid, std::uint64_t now);
// The process instance named by pid and creation time, running or ended.
const SimProcess* find_instance(const MachineState& s, std::uint32_t pid, std::uint64_t creation);
SimProcess* find_instance(MachineState& s, std::uint32_t pid, std::uint64_t creation);

struct ThreadPlace {
  const SimProcess* owner = nullptr;
  const SimThread* thread = nullptr;
};
ThreadPlace find_running_thread(const MachineState& s, std::uint32_t tid, std::uint64_t now);
// The thread instance named by its process instance, tid and creation time.
ThreadPlace find_thread_instance(const MachineState& s, std::uint32_t pid, std::uint64_t process_creation,
                                 std::uint32_t tid, std::uint64_t thread_creation);
SimThread* find_thread(SimProcess& owner, std::uint32_t tid, std::uint64_t creation);

// The next free id of the pool (for a thread the machine lists nowhere).
std::uint32_t allocate_id(MachineState& s, std::uint64_t now);
// `wanted` when it is a free id, else the next free one.
std::uint32_t claim_or_allocate_id(MachineState& s, std::uint32_t wanted, std::uint64_t now);

// Moves processes whose scheduled end has come to the ended ones (a change of the
// processes area only: such programs hold no windows).
void reap_ended(MachineState& s, std::uint64_t now);

// Starts `process`: pid 0 takes the next free id, a given pid must be free; its
// threads get ids and creation times the same way (a thread priority the class does
// not take is refused), and a process given no thread gets its main thread. Answers
// the pid.
Result<std::uint32_t> add_process(MachineState& s, SimProcess process, std::uint64_t now);
// Ends a running process with `exit_code` (its threads, windows and timer requests
// end with it): a change of the process-scoped areas.
bool end_running_process(MachineState& s, std::uint32_t pid, std::uint32_t exit_code, std::uint64_t now);
// Starts a thread in a running process; answers the tid.
Result<std::uint32_t> add_thread(MachineState& s, std::uint32_t pid, SimThread thread, std::uint64_t now);
bool end_thread(MachineState& s, std::uint32_t tid, std::uint64_t now);

// The six priority classes.
bool valid_priority_class(std::uint32_t priority_class);
// GetThreadPriority values: -15, -2..2 and 15 in any class; -7..-3 and 3..6 only
// in the realtime class.
bool valid_thread_priority(int priority, std::uint32_t priority_class);
// The kernel priority level a thread runs at (Toolhelp's tpBasePri).
std::int32_t base_priority_level(std::uint32_t priority_class, int thread_priority);

}  // namespace kova::platform::sim
