#pragma once
// The running process's timer-resolution requests on the simulated machine; they act
// on the running process's own entry.
#include <optional>

#include "platform/ntdll_timer.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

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
