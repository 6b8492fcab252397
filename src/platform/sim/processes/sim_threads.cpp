// The thread calls of the simulated machine's Processes area.
#include "platform/sim/processes/sim_process_model.h"
#include "platform/sim/processes/sim_processes.h"
#include "platform/sim/processes/sim_workloads.h"

namespace kova::platform::sim {

// The running threads are copied into the handle once, so a walk keeps giving the same list even
// when threads start or end after the snapshot. `now` is read once, before the state is visited,
// so every process and thread is judged at the same moment.
SysResult<SnapshotHandle> SimProcesses::create_thread_snapshot() {
  if (auto code = self_.machine().faults().check("CreateToolhelp32Snapshot")) return sys_fail(*code);
  const std::uint64_t now = self_.now();
  SimHandle h;
  h.kind = HandleKind::thread_snapshot;
  h.entries = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) {
    std::vector<ToolhelpThreadEntry> out;
    for (const auto& p : s.processes) {
      if (!process_runs(p, now)) continue;
      for (const auto& t : p.threads)
        if (thread_runs(p, t, now))
          out.push_back({t.tid, p.pid, base_priority_level(p.priority_class, t.priority)});
    }
    return out;
  });
  return SnapshotHandle{self_.handles().add(std::move(h))};
}

// Serves both first_thread() and next_thread(). The position lives in the handle, so all walks
// through one handle share it, and `first` rewinds it. With two entries, first gives entry 0, next
// gives entry 1, and a further next fails with kNoMoreFiles. An empty snapshot fails that way on
// its first call.
SysResult<ToolhelpThreadEntry> SimProcesses::walk(SnapshotHandle snapshot, bool first) {
  if (auto code = self_.machine().faults().check(first ? "Thread32First" : "Thread32Next")) return sys_fail(*code);
  std::optional<ToolhelpThreadEntry> entry;
  const bool open = self_.handles().with(snapshot.value, HandleKind::thread_snapshot, [&](SimHandle& h) {
    if (first) h.cursor = 0;
    if (h.cursor < h.entries.size()) entry = h.entries[h.cursor++];
  });
  // This test has to come before the one on `entry`: `entry` is also empty when the handle is not
  // open, and a bad handle would then be reported as the end of the list.
  if (!open) return sys_fail(win32::kInvalidHandle);
  if (!entry) return sys_fail(win32::kNoMoreFiles);
  return *entry;
}

SysResult<ToolhelpThreadEntry> SimProcesses::first_thread(SnapshotHandle snapshot) { return walk(snapshot, true); }
SysResult<ToolhelpThreadEntry> SimProcesses::next_thread(SnapshotHandle snapshot) { return walk(snapshot, false); }

SysResult<void> SimProcesses::close_handle(SnapshotHandle snapshot) {
  // The lookup names the kind, so the value of a thread or token handle is refused here instead of
  // being closed by mistake.
  if (!self_.handles().get(snapshot.value, HandleKind::thread_snapshot)) return sys_fail(win32::kInvalidHandle);
  self_.handles().close(snapshot.value);
  return {};
}

// Existence is tested before access: a thread id that is not running gives kInvalidParameter, and
// only a running thread can be refused for its rights. The rights are decided from the owning
// process and the opener, and the handle keeps what was granted for later calls to check.
SysResult<ThreadHandle> SimProcesses::open_thread(std::uint32_t tid, std::uint32_t access) {
  if (auto code = self_.machine().faults().check("OpenThread")) return sys_fail(*code);
  const std::uint32_t own = self_.pid();
  const std::uint64_t now = self_.now();
  auto opened = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> SysResult<SimHandle> {
    const Opener opener = opener_in(s, own);
    const ThreadPlace place = find_running_thread(s, tid, now);
    if (!place.thread) return sys_fail(win32::kInvalidParameter);
    auto granted = grant_thread_access(*place.owner, access, opener);
    if (!granted) return std::unexpected(granted.error());
    SimHandle h;
    h.kind = HandleKind::thread;
    h.granted = *granted;
    h.pid = place.owner->pid;
    // Both creation times are stored beside the ids, because an id alone does not say which
    // instance was opened. thread_times() looks the thread up by all four values.
    h.process_creation = place.owner->creation_filetime;
    h.tid = tid;
    h.thread_creation = place.thread->creation_filetime;
    return h;
  });
  if (!opened) return std::unexpected(opened.error());
  return ThreadHandle{self_.handles().add(std::move(*opened))};
}

// The lookup is by instance and does not ask for a running thread, so a thread that has ended can
// still be read as long as the state keeps its entry. Once the entry is gone the call fails with
// kInvalidHandle.
SysResult<ThreadTimes> SimProcesses::thread_times(ThreadHandle thread) {
  if (auto code = self_.machine().faults().check("GetThreadTimes")) return sys_fail(*code);
  auto h = self_.thread_handle(thread, kThreadQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  const std::uint64_t now = self_.now();
  return self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> SysResult<ThreadTimes> {
    const ThreadPlace place = find_thread_instance(s, h->pid, h->process_creation, h->tid, h->thread_creation);
    if (!place.thread) return sys_fail(win32::kInvalidHandle);
    const CpuTimes cpu = thread_cpu_times(*place.owner, *place.thread, now);
    // The entry may already carry an exit time that lies ahead. The end is therefore reported as 0
    // while the thread runs, and as thread_end() afterwards.
    const std::uint64_t end = thread_runs(*place.owner, *place.thread, now) ? 0 : thread_end(*place.owner, *place.thread);
    return ThreadTimes{place.thread->creation_filetime, end, cpu.kernel, cpu.user};
  });
}

SysResult<std::uint32_t> SimProcesses::process_id_of_thread(ThreadHandle thread) {
  if (auto code = self_.machine().faults().check("GetProcessIdOfThread")) return sys_fail(*code);
  auto h = self_.thread_handle(thread, kThreadQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  // The answer comes from the handle and not from the machine's state, so it does not depend on
  // the thread still running.
  return h->pid;
}

SysResult<void> SimProcesses::close_handle(ThreadHandle thread) {
  if (!self_.handles().get(thread.value, HandleKind::thread)) return sys_fail(win32::kInvalidHandle);
  self_.handles().close(thread.value);
  return {};
}

std::uint32_t SimProcesses::current_thread_id() { return self_.current_thread_id(); }

}  // namespace kova::platform::sim
