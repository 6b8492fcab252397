#pragma once
// The performance counter and Sleep of the simulated machine. The counter runs with
// the machine's clock; a sleeping thread wakes at the first tick of the system timer
// (ticking at the resolution in force) at least the asked time later, and starts
// running a little after that tick, by up to the machine's wake jitter.
// A thread that restricted itself to one CPU Set runs at that CPU Set's pace, on the
// machine's clock (real or virtual): each counter read costs it the CPU Set's time
// per read, its wakes come the CPU Set's extra latency later, and it reads its own time
// there, which only its reads and waits move (the machine's clock is held back to it,
// never ahead). A measurement of a CPU Set then has the profile's answer every run,
// whatever the host's load or the program's other threads do meanwhile.
#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "platform/performance_timing.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/processes/sim_running_process.h"

namespace kova::platform::sim {

class SimPerformanceTiming final : public PerformanceTiming {
 public:
  SimPerformanceTiming(SimMachine& machine, Clock& clock, SimRunningProcess& self)
      : machine_(machine), clock_(clock), self_(self) {}
  SysResult<std::int64_t> query_performance_frequency() override;
  SysResult<std::int64_t> query_performance_counter() override;
  void sleep(std::uint32_t milliseconds) override;

  // How long a Sleep called at monotonic time `now_ns` lasts, without the jitter.
  static std::uint64_t until_wake_ns(std::uint64_t now_ns, std::uint32_t milliseconds,
                                     std::uint32_t resolution);
  // The calling thread's monotonic time: its own time on its CPU Set when it keeps one.
  std::uint64_t now_ns();
  // The calling thread waits until `wake_ns` on its time and starts running a little
  // after that, by the machine's jitter plus its CPU Set's extra latency.
  void wake_at(std::uint64_t wake_ns);

 private:
  std::uint64_t next_jitter_ns(std::uint32_t jitter);
  // The machine's clock catches up with a thread's own time.
  void keep_up_with(std::uint64_t own_ns);

  SimMachine& machine_;
  Clock& clock_;
  SimRunningProcess& self_;
  std::mutex mutex_;
  // The scheduler's lateness is noise, but the same run gives the same noise.
  std::uint64_t jitter_state_ = 0x9E3779B97F4A7C15ULL;
};

}  // namespace kova::platform::sim
