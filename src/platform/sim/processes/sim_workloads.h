#pragma once
// What the processes of the simulated machine have used by a given moment: a
// thread's processor time is the integral of its workload over the machine's clock,
// a process's I/O the integral of its rate. Nothing is stored as time passes; every
// figure is computed when read, so it is exact under a clock the test drives.
#include <cstdint>

#include "platform/processes.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

// The share of processor time spent in the kernel.
inline constexpr std::uint64_t kKernelShareDivisor = 10;
// One I/O operation moves this many bytes.
inline constexpr std::uint64_t kIoOperationBytes = 64 * 1024;

struct CpuTimes {
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

// Processor time (100-ns units) a workload uses in `elapsed` 100-ns units from the
// moment it took hold.
std::uint64_t workload_cpu(const SimWorkload& workload, std::uint64_t elapsed);

// When a thread stops using time: its own end, its process's end, or never (0).
std::uint64_t thread_end(const SimProcess& owner, const SimThread& thread);

CpuTimes thread_cpu_times(const SimProcess& owner, const SimThread& thread, std::uint64_t now);
// The sum over the process's threads, the ones let go of included.
CpuTimes process_cpu_times(const SimProcess& process, std::uint64_t now);

// A thread's total processor time now; the base a new workload builds on.
std::uint64_t thread_cpu_total(const SimProcess& owner, const SimThread& thread, std::uint64_t now);

IoCounters process_io_totals(const SimProcess& process, std::uint64_t now);

// Keeps what a thread used so far and lets `workload` count from `now`.
void change_workload(const SimProcess& owner, SimThread& thread, SimWorkload workload, std::uint64_t now);
// Keeps what a process moved so far and lets `rate` count from `now`.
void change_io_rate(SimProcess& process, SimIoRate rate, std::uint64_t now);

}  // namespace kova::platform::sim
