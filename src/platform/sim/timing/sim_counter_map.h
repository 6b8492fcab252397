#pragma once
// The machine's performance counter against its wall clock, read together once: a
// process's own time (ms since its creation filetime, the time its frame model
// keeps) becomes a counter reading and back. Every model that stamps the same
// moment on the counter (the PresentMon service's recording, the kernel's trace)
// maps it this way, so their stamps meet.
#include <cstdint>

namespace kova::platform::sim {

class SimMachine;

struct SimCounterMap {
  std::int64_t now_qpc = 0;
  std::uint64_t now_filetime = 0;
  std::int64_t frequency = 1;

  // The process's own time at a counter reading.
  double process_ms_at(std::uint64_t creation_filetime, std::int64_t qpc) const;
  // The counter reading at the process's own time (0 before the counter's start).
  std::uint64_t qpc_at(std::uint64_t creation_filetime, double process_ms) const;
};

// The machine's counter reading now: its monotonic clock at its counter frequency.
std::int64_t sim_counter_now(SimMachine& machine, std::int64_t frequency);
SimCounterMap sim_counter_map(SimMachine& machine);

}  // namespace kova::platform::sim
