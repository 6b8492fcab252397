/*
 * Ties the real threads of this executable to threads of the simulated machine and checks its
 * handles. A thread's first current_thread_id call lists it on the machine and registers it with a
 * thread_local watch, whose destructor reports the thread's end through thread_ended. The shared
 * ThreadEnds block lies between the two because either the thread or the process object may go
 * first.
 */
#include "platform/sim/processes/sim_running_process.h"

#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

// The simulated threads a real thread became, ended when the real thread ends.
class ThreadExitWatch {
 public:
  // The weak pointer lets the watch outlive the process object without keeping its block alive.
  void watch(std::weak_ptr<SimRunningProcess::ThreadEnds> ends, std::uint32_t tid) {
    entries_.push_back({std::move(ends), tid});
  }
  ~ThreadExitWatch() {
    for (auto& [weak, tid] : entries_) {
      const auto ends = weak.lock();
      if (!ends) continue;
      std::lock_guard lock(ends->mutex);
      // The block's mutex stays held during this call, so the process object cannot be destroyed
      // halfway through it.
      if (ends->owner) ends->owner->thread_ended(std::this_thread::get_id(), tid);
    }
  }

 private:
  std::vector<std::pair<std::weak_ptr<SimRunningProcess::ThreadEnds>, std::uint32_t>> entries_;
};

// Destroyed on the ending thread itself, so get_id there still gives the id the maps are keyed by.
thread_local ThreadExitWatch exit_watch;

}  // namespace

SimRunningProcess::~SimRunningProcess() {
  // Waits for a thread end already being reported; later ones find no owner and do nothing.
  std::lock_guard lock(ends_->mutex);
  ends_->owner = nullptr;
}

SimRunningProcess::SimRunningProcess(SimMachine& machine) : machine_(machine) {
  ends_->owner = this;
}

std::uint32_t SimRunningProcess::pid() { return machine_.self_pid(); }

Opener SimRunningProcess::opener() { return Opener{machine_.self_pid(), machine_.self_elevated()}; }

std::uint32_t SimRunningProcess::current_thread_id() {
  std::lock_guard lock(mutex_);
  const auto id = std::this_thread::get_id();
  if (const auto it = thread_ids_.find(id); it != thread_ids_.end()) return it->second;
  std::uint32_t tid = 0;
  const std::uint64_t at = now();
  const std::uint32_t own = machine_.self_pid();
  machine_.mutate(MachineArea::processes, [&](MachineState& s) {
    // When the own process cannot take a thread, the caller still gets an id from the pool, though
    // one listed under no process.
    if (auto added = add_thread(s, own, {}, at)) tid = *added;
    else tid = allocate_id(s, at);
  });
  thread_ids_[id] = tid;
  exit_watch.watch(ends_, tid);
  return tid;
}

void SimRunningProcess::thread_ended(std::thread::id id, std::uint32_t tid) {
  {
    std::lock_guard lock(mutex_);
    // The library may give an ended thread's id to a new thread, which would otherwise inherit
    // this tid and pace.
    thread_ids_.erase(id);
    paces_.erase(id);
  }
  const std::uint64_t at = now();
  machine_.mutate(MachineArea::processes, [&](MachineState& s) { end_thread(s, tid, at); });
}

SimHandle SimRunningProcess::own_thread() {
  // Asked for before with_state, because a first call changes the machine's state.
  const std::uint32_t tid = current_thread_id();
  const std::uint64_t at = now();
  return machine_.with_state(MachineArea::processes, [&](const MachineState& s) {
    SimHandle h;
    h.kind = HandleKind::thread;
    h.granted = kThreadAllAccess;
    h.tid = tid;
    const ThreadPlace place = find_running_thread(s, tid, at);
    // For a thread the machine does not list, the handle carries the tid but no process or
    // creation times.
    if (place.thread) {
      h.pid = place.owner->pid;
      h.process_creation = place.owner->creation_filetime;
      h.thread_creation = place.thread->creation_filetime;
    }
    return h;
  });
}

void SimRunningProcess::set_own_cpu_set_pace(std::optional<CpuSetPace> pace) {
  std::lock_guard lock(mutex_);
  if (pace) paces_[std::this_thread::get_id()] = *pace;
  else paces_.erase(std::this_thread::get_id());
}

bool SimRunningProcess::change_own_cpu_set_pace(const std::function<void(CpuSetPace&)>& change) {
  std::lock_guard lock(mutex_);
  const auto it = paces_.find(std::this_thread::get_id());
  if (it == paces_.end()) return false;
  // Runs with mutex_ held, which is not recursive: `change` must not call current_thread_id or the
  // pace methods of this object.
  change(it->second);
  return true;
}

SysResult<SimHandle> SimRunningProcess::process_handle(ProcessHandle handle, std::uint32_t needed) {
  auto h = handles_.get(handle.value, HandleKind::process);
  if (!h) return sys_fail(win32::kInvalidHandle);
  // The kind is checked before the rights, so a wrong handle reads as invalid and not as denied.
  if (!has_rights(h->granted, needed)) return sys_fail(win32::kAccessDenied);
  return *h;
}

SysResult<SimHandle> SimRunningProcess::thread_handle(ThreadHandle handle, std::uint32_t needed) {
  auto h = handles_.get(handle.value, HandleKind::thread);
  if (!h) return sys_fail(win32::kInvalidHandle);
  if (!has_rights(h->granted, needed)) return sys_fail(win32::kAccessDenied);
  return *h;
}

}  // namespace kova::platform::sim
