/*
 * These functions work on a MachineState passed in and keep no state of their own. processor_busy
 * asks thread_processors where each thread that used time may run, then adds an even share of that
 * time to those processors. refused_placement is a separate check that answers with text about the
 * first rule broken. Processors are handled as positions in cpu_sets, while masks and ids are
 * resolved through the topology helpers.
 */
#include "platform/sim/placement/sim_placement.h"

#include <algorithm>

#include "platform/sim/processes/sim_process_model.h"
#include "platform/sim/placement/sim_topology.h"
#include "platform/sim/processes/sim_workloads.h"

namespace kova::platform::sim {

std::vector<std::size_t> thread_processors(const MachineState& s, const SimProcess& owner, const SimThread& thread) {
  // A thread without a group affinity is confined to group 0, even when the machine has more
  // groups.
  const SimGroupAffinity affinity =
      thread.group_affinity ? *thread.group_affinity
                            : SimGroupAffinity{0, owner.affinity_mask.value_or(group_mask(s.cpu_sets, 0))};
  const auto in_affinity = [&](const SimCpuSet& c) {
    // The test against 64 must come before the shift, which is undefined for larger counts.
    return c.group == affinity.group && c.logical_index < 64 && ((affinity.mask >> c.logical_index) & 1) != 0;
  };
  const std::vector<std::uint32_t>& sets =
      thread.selected_cpu_sets.empty() ? owner.default_cpu_sets : thread.selected_cpu_sets;
  std::vector<std::size_t> allowed, within;
  for (std::size_t i = 0; i < s.cpu_sets.size(); ++i) {
    const SimCpuSet& c = s.cpu_sets[i];
    if (!in_affinity(c)) continue;
    allowed.push_back(i);
    if (std::find(sets.begin(), sets.end(), c.id) != sets.end()) within.push_back(i);
  }
  return within.empty() ? allowed : within;
}

std::optional<std::string> refused_placement(const MachineState& s, const SimProcess& process) {
  const auto unknown = [&](const std::vector<std::uint32_t>& ids) -> std::optional<std::string> {
    if (auto id = unknown_cpu_set(s.cpu_sets, ids)) return "CPU Set " + std::to_string(*id) + " refused (error 87)";
    return std::nullopt;
  };
  if (auto refused = unknown(process.default_cpu_sets)) return refused;
  if (process.affinity_mask) {
    const std::uint64_t system = group_mask(s.cpu_sets, 0);
    // With four processors in group 0 the system mask is 0xF, so 0x10 is refused.
    if (*process.affinity_mask == 0 || (*process.affinity_mask & ~system) != 0)
      return "affinity " + std::to_string(*process.affinity_mask) + " refused (error 87)";
  }
  for (const SimThread& t : process.threads) {
    if (auto refused = unknown(t.selected_cpu_sets)) return "thread " + std::to_string(t.tid) + ": " + *refused;
    if (t.group_affinity) {
      const std::uint64_t allowed = group_mask(s.cpu_sets, t.group_affinity->group);
      if (t.group_affinity->mask == 0 || (t.group_affinity->mask & ~allowed) != 0)
        return "thread " + std::to_string(t.tid) + ": group_affinity refused (error 87)";
    }
  }
  return std::nullopt;
}

std::vector<double> processor_busy(const MachineState& s, std::uint64_t from, std::uint64_t to) {
  std::vector<double> busy(s.cpu_sets.size(), 0.0);
  if (to <= from) return busy;
  const double interval = static_cast<double>(to - from);
  for (const SimProcess& p : s.processes) {
    for (const SimThread& t : p.threads) {
      // Subtracting the smaller total gives 0 instead of wrapping around when the total at `from`
      // is the larger one.
      const std::uint64_t used = thread_cpu_total(p, t, to) - std::min(thread_cpu_total(p, t, to), thread_cpu_total(p, t, from));
      if (used == 0) continue;
      const std::vector<std::size_t> where = thread_processors(s, p, t);
      if (where.empty()) continue;
      // 500 units used in an interval of 1000 over two processors add 25 to each.
      const double each = 100.0 * static_cast<double>(used) / interval / static_cast<double>(where.size());
      for (std::size_t i : where) busy[i] += each;
    }
  }
  // The cap comes after all threads are summed, so the order of the threads does not matter.
  for (double& b : busy) b = std::min(b, 100.0);
  return busy;
}

}  // namespace kova::platform::sim
