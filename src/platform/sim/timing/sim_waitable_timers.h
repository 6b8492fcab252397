#pragma once
// Waitable timers of the simulated machine. A high-resolution timer signals at its
// due time; its waiter runs after the machine's wake lateness (jitter and the extra
// latency of the CPU Set it is restricted to), not on a system-timer tick. Creation,
// setting and waiting fail by name through the fault plan.
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/sim/machine/fault_plan.h"
#include "platform/sim/timing/sim_timing.h"
#include "platform/waitable_timers.h"

namespace kova::platform::sim {

class SimWaitableTimers final : public WaitableTimers {
 public:
  SimWaitableTimers(FaultPlan& faults, Clock& clock, SimPerformanceTiming& timing)
      : faults_(faults), clock_(clock), timing_(timing) {}
  SysResult<TimerHandle> create_timer(std::uint32_t flags, std::uint32_t access) override;
  SysResult<void> set_relative(TimerHandle timer, std::uint64_t due_100ns) override;
  SysResult<void> wait(TimerHandle timer) override;
  SysResult<void> close(TimerHandle timer) override;

 private:
  struct Timer {
    bool high_resolution = false;
    std::uint64_t due_ns = 0;  // monotonic; 0 while not set
  };

  FaultPlan& faults_;
  Clock& clock_;
  SimPerformanceTiming& timing_;
  std::mutex mutex_;
  std::map<std::uintptr_t, Timer> timers_;
  std::uintptr_t next_handle_ = 0x7100;
};

}  // namespace kova::platform::sim
