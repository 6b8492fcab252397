/*
 * Derives CPU times and I/O counters from a process's description and a given `now`; nothing is
 * counted up while time passes. Each figure is an amount settled earlier plus what the present
 * load or rate yields since its starting mark. Changing a load or rate settles the amount so far
 * and moves the mark, so totals carry on without a jump.
 */
#include "platform/sim/processes/sim_workloads.h"

#include <algorithm>
#include <cmath>

namespace kova::platform::sim {
namespace {

// One tick is 100 ns, the unit of Windows file times, so half a second is 5,000,000 ticks.
constexpr double kTicksPerSecond = 10'000'000.0;

// `load` is a percentage held within 0 to 100, and fractions of a tick are dropped: 5 ticks at 50
// give 2.
std::uint64_t share(std::uint64_t ticks, double load) {
  return static_cast<std::uint64_t>(std::floor(static_cast<double>(ticks) * std::clamp(load, 0.0, 100.0) / 100.0));
}

std::uint64_t phase_ticks(const SimLoadPhase& phase) {
  return static_cast<std::uint64_t>(std::llround(std::max(phase.seconds, 0.0) * kTicksPerSecond));
}

// Here 0 means that no end is set, so a plain minimum would pick it as the earliest. min_end(0,
// 700) is 700, and the result is 0 only when both are 0.
std::uint64_t min_end(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

std::uint64_t bytes_moved(double per_second, std::uint64_t elapsed) {
  return static_cast<std::uint64_t>(std::floor(std::max(per_second, 0.0) * static_cast<double>(elapsed) / kTicksPerSecond));
}

}  // namespace

// Phases repeat as a cycle, and once there are any, workload.load is ignored. With 1 s at 100
// followed by 1 s at 0, an elapsed 5 s holds two whole cycles (2 s of CPU) and a rest of 1 s that
// falls in the busy phase, 3 s in all.
std::uint64_t workload_cpu(const SimWorkload& workload, std::uint64_t elapsed) {
  if (workload.phases.empty()) return share(elapsed, workload.load);
  std::uint64_t cycle = 0, cycle_cpu = 0;
  for (const auto& phase : workload.phases) {
    cycle += phase_ticks(phase);
    cycle_cpu += share(phase_ticks(phase), phase.load);
  }
  // Phases that all have no length would otherwise cause a division by zero below.
  if (cycle == 0) return 0;
  // The division comes first on purpose: it counts whole cycles, and the remainder is handled
  // phase by phase.
  std::uint64_t cpu = elapsed / cycle * cycle_cpu;
  std::uint64_t rest = elapsed % cycle;
  for (const auto& phase : workload.phases) {
    const std::uint64_t part = std::min(rest, phase_ticks(phase));
    cpu += share(part, phase.load);
    rest -= part;
    if (rest == 0) break;
  }
  return cpu;
}

std::uint64_t thread_end(const SimProcess& owner, const SimThread& thread) {
  return min_end(thread.exit_filetime, owner.exit_filetime);
}

std::uint64_t thread_cpu_total(const SimProcess& owner, const SimThread& thread, std::uint64_t now) {
  const std::uint64_t end = min_end(thread_end(owner, thread), now);
  // A mark of 0 means that the workload was never changed, so counting starts at the thread's
  // creation.
  const std::uint64_t since = thread.workload_since ? thread.workload_since : thread.creation_filetime;
  // Reached when the thread ended before its workload was changed, or has not begun yet. The
  // unsigned subtraction below would wrap to a huge value.
  if (end <= since) return thread.cpu_before;
  return thread.cpu_before + workload_cpu(thread.workload, end - since);
}

CpuTimes thread_cpu_times(const SimProcess& owner, const SimThread& thread, std::uint64_t now) {
  const std::uint64_t total = thread_cpu_total(owner, thread, now);
  const std::uint64_t kernel = total / kKernelShareDivisor;
  // User time is the remainder, not a second division, so the two parts add up to the total
  // exactly.
  return {kernel, total - kernel};
}

CpuTimes process_cpu_times(const SimProcess& process, std::uint64_t now) {
  // The sum starts from the retired times kept on the process, which come on top of the threads
  // still listed.
  CpuTimes sum{process.retired_kernel, process.retired_user};
  for (const auto& thread : process.threads) {
    const CpuTimes t = thread_cpu_times(process, thread, now);
    sum.kernel += t.kernel;
    sum.user += t.user;
  }
  return sum;
}

IoCounters process_io_totals(const SimProcess& process, std::uint64_t now) {
  const std::uint64_t end = min_end(process.exit_filetime, now);
  const std::uint64_t since = process.io_since ? process.io_since : process.creation_filetime;
  const std::uint64_t elapsed = end > since ? end - since : 0;
  IoCounters t;
  t.read_bytes = process.io_before.read_bytes + bytes_moved(process.io_rate.read_bytes_per_s, elapsed);
  t.write_bytes = process.io_before.write_bytes + bytes_moved(process.io_rate.write_bytes_per_s, elapsed);
  t.other_bytes = process.io_before.other_bytes + bytes_moved(process.io_rate.other_bytes_per_s, elapsed);
  // Operations follow from the total bytes, not from each stretch, so partial operations are not
  // lost when the rate changes.
  t.read_operations = t.read_bytes / kIoOperationBytes;
  t.write_operations = t.write_bytes / kIoOperationBytes;
  t.other_operations = t.other_bytes / kIoOperationBytes;
  return t;
}

void change_workload(const SimProcess& owner, SimThread& thread, SimWorkload workload, std::uint64_t now) {
  // The total must be taken first, while the old workload and mark are still in place; afterwards
  // the past would be recomputed at the new load.
  thread.cpu_before = thread_cpu_total(owner, thread, now);
  // For a thread created later than `now`, counting starts at its creation.
  thread.workload_since = std::max(now, thread.creation_filetime);
  thread.workload = std::move(workload);
}

void change_io_rate(SimProcess& process, SimIoRate rate, std::uint64_t now) {
  const IoCounters so_far = process_io_totals(process, now);
  // Only bytes are carried over, since process_io_totals() derives the operations from them.
  process.io_before = {so_far.read_bytes, so_far.write_bytes, so_far.other_bytes};
  process.io_since = std::max(now, process.creation_filetime);
  process.io_rate = rate;
}

}  // namespace kova::platform::sim
