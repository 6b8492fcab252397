#pragma once
// The performance counter and Sleep of the simulated machine. The counter runs with
// the machine's clock; a sleeping thread wakes at the first tick of the system timer
// (ticking at the resolution in force) at least the asked time later, and starts
// running a little after that tick, by up to the machine's wake jitter.
// Under a clock that moves only by what the program does (a virtual or test clock),
// a thread that restricted itself to one CPU Set pays that CPU Set's cost per counter
// read, and its wakes come that CPU Set's extra latency later: a measurement of the
// CPU Set then takes no real time and has a known answer.
#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "platform/performance_timing.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

class SimPerformanceTiming final : public PerformanceTiming {
 public:
  SimPerformanceTiming(SimMachine& machine, Clock& clock, SimRunningProcess& self, bool virtual_time)
      : machine_(machine), clock_(clock), self_(self), virtual_time_(virtual_time) {}
  SysResult<std::int64_t> query_performance_frequency() override;
  SysResult<std::int64_t> query_performance_counter() override;
  void sleep(std::uint32_t milliseconds) override;

  // How long a Sleep called at monotonic time `now_ns` lasts, without the jitter.
  static std::uint64_t until_wake_ns(std::uint64_t now_ns, std::uint32_t milliseconds,
                                     std::uint32_t resolution);
  // How much later than its wake-up a woken thread of this process starts running:
  // the machine's jitter plus its CPU Set's extra latency.
  std::uint64_t wake_lateness_ns();

 private:
  std::uint64_t next_jitter_ns(std::uint32_t jitter);

  SimMachine& machine_;
  Clock& clock_;
  SimRunningProcess& self_;
  const bool virtual_time_;
  std::mutex mutex_;
  // The scheduler's lateness is noise, but the same run gives the same noise.
  std::uint64_t jitter_state_ = 0x9E3779B97F4A7C15ULL;
};

}  // namespace kova::platform::sim
