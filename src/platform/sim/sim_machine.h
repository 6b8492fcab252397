#pragma once
// The simulated Windows PC behind the platform interfaces. It behaves like a real
// machine: nothing in it knows about the program that runs on it. Tests reach it
// through its test API to make outside changes (a process exits, a window appears).
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/clock.h"
#include "platform/libraries.h"
#include "platform/sim/fault_plan.h"
#include "platform/sim/machine_state.h"
#include "platform/user_windows.h"

namespace kova::platform::sim {

class SimMachine {
 public:
  // `state_path` empty keeps the machine in memory only.
  SimMachine(MachineState initial, Clock& clock, FaultPlan& faults, std::string state_path = {});

  // Test API: outside changes.
  // pid 0 picks the next free id; 0 when the given pid is in use.
  std::uint32_t start_process(SimProcess process);
  // Starts a new process that reuses `pid`, ending the one that holds it.
  std::uint32_t start_process_with_pid(std::uint32_t pid, SimProcess process);
  bool exit_process(std::uint32_t pid, std::uint32_t exit_code = 0);
  std::uint64_t add_window(SimWindow window);
  void set_foreground_window(std::optional<std::uint64_t> handle);
  // The machine restarts: a new boot begins now (its identity changes) and every
  // area's start-up work runs (devices start with their pending settings).
  void reboot();
  // Start-up work of an area, run at every reboot after the new boot has begun.
  void add_boot_hook(std::function<void()> hook);

  MachineState state() const;
  Clock& clock() { return clock_; }
  FaultPlan& faults() { return faults_; }

  // Runs `read` under the machine's lock.
  template <class F>
  auto with_state(F&& read) const {
    std::lock_guard lock(mutex_);
    return read(state_);
  }
  // Runs `change` under the machine's lock and keeps the result in the state file.
  void mutate(const std::function<void(MachineState&)>& change);

 private:
  void persist_locked();

  mutable std::mutex mutex_;
  MachineState state_;
  Clock& clock_;
  FaultPlan& faults_;
  std::string state_path_;
  std::vector<std::function<void()>> boot_hooks_;
};

class SimUserWindows final : public UserWindows {
 public:
  explicit SimUserWindows(SimMachine& machine) : machine_(machine) {}
  std::optional<WindowHandle> foreground_window() override;
  std::uint32_t window_process_id(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  SysResult<void> enum_windows(const std::function<bool(WindowHandle)>& visit) override;

 private:
  SimMachine& machine_;
};

// System libraries of the simulated machine, with their exported entry points.
class SimLibraries final : public Libraries {
 public:
  explicit SimLibraries(FaultPlan& faults);
  SysResult<LibraryHandle> load_library(const std::string& name) override;
  SysResult<EntryPoint> get_proc_address(LibraryHandle library, const std::string& name) override;
  SysResult<void> free_library(LibraryHandle library) override;

  // Test API: how often a library is loaded right now.
  int load_count(const std::string& name);

 private:
  struct Module {
    std::uintptr_t base;
    std::vector<std::string> exports;
    int loads = 0;
  };
  Module* find_by_handle(LibraryHandle library);
  FaultPlan& faults_;
  std::mutex mutex_;
  std::map<std::string, Module> modules_;
};

}  // namespace kova::platform::sim
