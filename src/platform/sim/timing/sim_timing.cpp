#include "platform/sim/timing/sim_timing.h"

#include "platform/sim/timing/sim_process_areas.h"

namespace kova::platform::sim {

SysResult<std::int64_t> SimPerformanceTiming::query_performance_frequency() {
  if (auto code = machine_.faults().check("QueryPerformanceFrequency")) return sys_fail(*code);
  return machine_.with_state(MachineArea::timer, [](const MachineState& s) { return s.timer.counter_frequency; });
}

SysResult<std::int64_t> SimPerformanceTiming::query_performance_counter() {
  if (auto code = machine_.faults().check("QueryPerformanceCounter")) return sys_fail(*code);
  const std::int64_t frequency =
      machine_.with_state(MachineArea::timer, [](const MachineState& s) { return s.timer.counter_frequency; });
  const std::uint64_t now = clock_.monotonic_ns();
  if (virtual_time_) {
    if (const auto pace = self_.own_cpu_set_pace()) clock_.sleep_for(std::chrono::nanoseconds(pace->iteration_ns));
  }
  const auto ticks = static_cast<unsigned __int128>(now) * static_cast<std::uint64_t>(frequency);
  return static_cast<std::int64_t>(ticks / 1'000'000'000u);
}

std::uint64_t SimPerformanceTiming::until_wake_ns(std::uint64_t now_ns, std::uint32_t milliseconds,
                                                  std::uint32_t resolution) {
  const std::uint64_t due = now_ns + std::uint64_t{milliseconds} * 1'000'000u;
  const std::uint64_t tick = std::uint64_t{resolution == 0 ? 1u : resolution} * 100u;
  const std::uint64_t wake = (due + tick - 1) / tick * tick;
  return wake - now_ns;
}

std::uint64_t SimPerformanceTiming::next_jitter_ns(std::uint32_t jitter) {
  if (jitter == 0) return 0;
  std::lock_guard lock(mutex_);
  std::uint64_t& x = jitter_state_;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x % (std::uint64_t{jitter} * 100u + 1);
}

std::uint64_t SimPerformanceTiming::wake_lateness_ns() {
  const auto jitter = machine_.with_state(MachineArea::timer, [](const MachineState& s) { return s.timer.wake_jitter; });
  const auto pace = self_.own_cpu_set_pace();
  return next_jitter_ns(jitter) + (pace ? pace->extra_wake_ns : 0);
}

void SimPerformanceTiming::sleep(std::uint32_t milliseconds) {
  if (milliseconds == 0) return;
  const auto resolution = machine_.with_state(MachineArea::timer | MachineArea::processes,
                                              [](const MachineState& s) { return timer_resolution_in_force(s); });
  const std::uint64_t wait = until_wake_ns(clock_.monotonic_ns(), milliseconds, resolution) + wake_lateness_ns();
  clock_.sleep_for(std::chrono::nanoseconds(wait));
}

}  // namespace kova::platform::sim
