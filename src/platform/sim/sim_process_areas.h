#pragma once
// The running process's own areas on the simulated machine: its token's elevation,
// its scheduling (thread priority, priority class, power throttling) and its
// timer-resolution requests. All act on the running process's own entry.
#include <map>
#include <mutex>
#include <thread>

#include "platform/ntdll_timer.h"
#include "platform/priorities.h"
#include "platform/security.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimSecurity final : public Security {
 public:
  explicit SimSecurity(SimMachine& machine) : machine_(machine) {}
  SysResult<TokenHandle> open_current_process_token(std::uint32_t access) override;
  SysResult<std::uint32_t> token_is_elevated(TokenHandle token) override;
  SysResult<void> close_token(TokenHandle token) override;

  // Test API.
  void set_elevated(bool elevated);
  std::size_t open_token_count();

 private:
  SimMachine& machine_;
  std::mutex mutex_;
  std::map<std::uintptr_t, std::uint32_t> tokens_;  // handle -> access granted
  std::uintptr_t next_handle_ = 0x3000;
};

class SimPriorities final : public Priorities {
 public:
  explicit SimPriorities(SimMachine& machine) : machine_(machine) {}
  SysResult<int> current_thread_priority() override;
  SysResult<void> set_current_thread_priority(int priority) override;
  SysResult<std::uint32_t> current_priority_class() override;
  SysResult<void> set_current_priority_class(std::uint32_t priority_class) override;
  SysResult<void> set_current_power_throttling(const PowerThrottlingState& state) override;

 private:
  SimMachine& machine_;
  std::mutex mutex_;
  // Threads live only as long as this process: their priorities are not persisted.
  std::map<std::thread::id, int> thread_priorities_;
};

// NtQueryTimerResolution / NtSetTimerResolution. A request belongs to a process and
// ends with it: requests of processes that no longer run do not count.
class SimNtdllTimer final : public NtdllTimer {
 public:
  explicit SimNtdllTimer(SimMachine& machine) : machine_(machine) {}
  TimerResolutionQuery query_timer_resolution(EntryPoint nt_query_timer_resolution) override;
  TimerResolutionSet set_timer_resolution(EntryPoint nt_set_timer_resolution, std::uint32_t desired,
                                          bool set) override;

  // Test API: another process asks for (or withdraws) a resolution; what is in force.
  void outside_request(std::uint32_t pid, std::optional<std::uint32_t> value);
  std::uint32_t current_resolution();
  std::optional<std::uint32_t> request_of(std::uint32_t pid);

 private:
  SimMachine& machine_;
};

// The resolution in force: the finest live request, else the default (100-ns units).
std::uint32_t timer_resolution_in_force(const MachineState& state);

}  // namespace kova::platform::sim
