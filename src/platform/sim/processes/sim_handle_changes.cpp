/*
 * Runs a caller's change on the process or thread a handle names inside one mutate of the
 * machine's state, with the thread form nested as a change in the process form so that the process
 * is verified first.
 */
#include "platform/sim/processes/sim_handle_changes.h"

#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {

SysResult<void> change_process_of(SimRunningProcess& self, const SimHandle& h, MachineAreas areas,
                                  const ProcessChange& change) {
  const std::uint64_t now = self.now();
  std::uint32_t failure = 0;
  self.machine().mutate(areas | MachineArea::processes, [&](MachineState& s) {
    SimProcess* p = find_running(s, h.pid, now);
    // The pid may have passed to a newer process since the handle was opened, so the creation time
    // must match too.
    failure = p && p->creation_filetime == h.process_creation ? change(s, *p) : win32::kAccessDenied;
  });
  if (failure) return sys_fail(failure);
  return {};
}

SysResult<void> change_thread_of(SimRunningProcess& self, const SimHandle& h, MachineAreas areas,
                                 const ThreadChange& change) {
  const std::uint64_t now = self.now();
  return change_process_of(self, h, areas, [&](MachineState& s, SimProcess& p) -> std::uint32_t {
    SimThread* t = find_thread(p, h.tid, h.thread_creation);
    if (!t || !thread_runs(p, *t, now)) return win32::kAccessDenied;
    return change(s, p, *t);
  });
}

}  // namespace kova::platform::sim
