#pragma once
// The simulated Windows PC behind the platform interfaces. It behaves like a real
// machine: nothing in it knows about the program that runs on it. Tests reach it
// through its test API to make outside changes (a process exits, a window appears).
//
// A machine with a root is one machine for every process that opens it: each read
// sees the latest change any of them committed, each change is one atomic
// read-modify-write of the areas it names. The running process is one process of the
// machine: its entry exists from its first need until it ends, also when it is killed.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/machine/machine_areas.h"
#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

class MachineReplica;
class MachineStore;
class ProcessLiveness;

// Where a machine shared by several processes lives.
struct SharedMachine {
  std::string store_path;
  std::string liveness_path;
  // Where the machine keeps a copy of the path its program's processes are listed
  // under, so that a process asks the store for nothing it does not use; empty keeps
  // no copy.
  std::string program_image_path;
  // What a fresh store starts as; asked for only when the store holds no machine yet.
  std::function<Result<MachineState>()> seed;
  // The machine's process that started this one; 0 when none did.
  std::uint32_t parent_pid = 0;
  // The id the starter was given for this process; 0 when the machine picks one.
  std::uint32_t own_pid = 0;
  // Started with the desktop user's unelevated token.
  bool unelevated = false;
};

class SimMachine {
 public:
  // A machine that lives in this process only.
  SimMachine(MachineState in_memory, Clock& clock, FaultPlan& faults);
  SimMachine(SharedMachine shared, Clock& clock, FaultPlan& faults);
  // The process ends on the machine.
  ~SimMachine();
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  // Opens the store now rather than at the first use, so that a fresh root is seeded
  // and a broken store is reported where the machine is opened.
  Result<void> open_store();

  // Test API: outside changes.
  // pid 0 picks the next free id; 0 when the given pid is in use.
  std::uint32_t start_process(SimProcess process);
  // Starts a new process that reuses `pid`, ending the one that holds it.
  std::uint32_t start_process_with_pid(std::uint32_t pid, SimProcess process);
  // An id no process or thread holds and the machine will not hand out again, for a
  // process about to be started that joins the machine under it.
  std::uint32_t reserve_process_id();
  // The machine's id of the program process the host knows as `host_pid`.
  std::optional<std::uint32_t> pid_of_host_process(std::uint32_t host_pid) const;
  // The process ends with `exit_code`, and with it its threads, windows and timer
  // requests.
  bool exit_process(std::uint32_t pid, std::uint32_t exit_code = 0);
  std::uint64_t add_window(SimWindow window);
  void set_foreground_window(std::optional<std::uint64_t> handle);
  // The machine restarts: a new boot begins now (its identity changes) and every
  // area's start-up work runs (devices start with their pending settings).
  void reboot();
  // Start-up work of an area, run at every reboot after the new boot has begun.
  void add_boot_hook(std::function<void()> hook);

  // The whole machine (every area read).
  MachineState state() const;
  // The path the machine lists the program's processes under ("C:\Program
  // Files\Kova\kova.exe"). It is fixed when the machine is made, so a shared machine
  // answers it from its copy without opening the store; the store answers it once
  // when no copy is there yet, and leaves one.
  std::string program_image() const;
  Clock& clock() { return clock_; }
  FaultPlan& faults() { return faults_; }

  // Runs `read` under the machine's lock on the latest state of `areas` (other areas
  // may be stale); without areas, on the whole machine.
  template <class F>
  auto with_state(MachineAreas areas, F&& read) const {
    std::lock_guard lock(mutex_);
    return read(current_locked(areas));
  }
  template <class F>
  auto with_state(F&& read) const {
    return with_state(MachineAreas::all(), std::forward<F>(read));
  }
  // Runs `change` as one transaction on the latest state of `areas`; it may change
  // nothing else. Without areas, it may change anything.
  void mutate(MachineAreas areas, const std::function<void(MachineState&)>& change);
  void mutate(const std::function<void(MachineState&)>& change) { mutate(MachineAreas::all(), change); }

  // This process on the machine: its id (its entry is made at the first need; 0 once
  // it has ended), a copy of its entry, a change of it.
  std::uint32_t self_pid();
  std::optional<SimProcess> self_entry();
  void change_self(const std::function<void(SimProcess&)>& change);
  bool self_elevated();
  // The process ends now: its entry and what it held go, and it makes no new entry.
  void end_process();

  // Test API: SQLite's check of the store ("ok"); empty for a machine in memory.
  std::string store_integrity();

 private:
  Result<void> open_store_locked() const;
  std::string program_image_locked() const;
  MachineReplica& replica_locked() const;
  const MachineState& current_locked(MachineAreas areas) const;
  void change_locked(MachineAreas areas, const std::function<void(MachineState&)>& change) const;
  // Entries of the program's processes whose process died go, with what they held.
  std::vector<std::uint32_t> dead_program_processes(const MachineState& s) const;
  ProcessLiveness* liveness_locked() const;
  std::uint32_t attach_locked();

  mutable std::mutex mutex_;
  std::optional<SharedMachine> shared_;
  mutable std::unique_ptr<MachineReplica> replica_;
  mutable std::unique_ptr<ProcessLiveness> liveness_;
  Clock& clock_;
  FaultPlan& faults_;
  std::uint32_t self_pid_ = 0;
  bool ended_ = false;
  std::vector<std::function<void()>> boot_hooks_;
};

// Removes the process's entry, its windows and its timer requests.
bool remove_process(MachineState& s, std::uint32_t pid);

}  // namespace kova::platform::sim
