/*
 * Reads the performance counter and puts threads to sleep on one of two times: the thread's own,
 * when it keeps a CPU Set pace, or else the machine's clock. The result of change_own_cpu_set_pace
 * picks the path. A sleep rounds its end up to a system tick and wake_at adds the lateness. Own
 * time moves first; the machine's clock is then brought up to it.
 */
#include "platform/sim/timing/sim_timing.h"

#include <algorithm>

#include "platform/sim/timing/sim_process_areas.h"

namespace kova::platform::sim {

SysResult<std::int64_t> SimPerformanceTiming::query_performance_frequency() {
  if (auto code = machine_.faults().check("QueryPerformanceFrequency")) return sys_fail(*code);
  return machine_.with_state(MachineArea::timer, [](const MachineState& s) { return s.timer.counter_frequency; });
}

namespace {

// The scheduler's lateness is noise, but the same sequence gives the same noise.
std::uint64_t draw_jitter(std::uint64_t& x, std::uint32_t jitter) {
  // Returning here leaves x unchanged, so no jitter means no draw from the sequence. x must not
  // start at 0, because the shifts and xors would keep it there.
  if (jitter == 0) return 0;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  // Both ends are included, in steps of 1 ns: a jitter of 5 gives 0 to 500 ns.
  return x % (std::uint64_t{jitter} * 100u + 1);
}

}  // namespace

SysResult<std::int64_t> SimPerformanceTiming::query_performance_counter() {
  if (auto code = machine_.faults().check("QueryPerformanceCounter")) return sys_fail(*code);
  const std::int64_t frequency =
      machine_.with_state(MachineArea::timer, [](const MachineState& s) { return s.timer.counter_frequency; });
  std::uint64_t now = 0;
  std::uint64_t after_read = 0;
  if (self_.change_own_cpu_set_pace([&](SimRunningProcess::CpuSetPace& pace) {
        now = pace.now_ns;
        // The reading excludes its own cost, which the next read sees: from 1000 ns with a cost of
        // 40, this read uses 1000 and leaves 1040.
        after_read = pace.now_ns += pace.iteration_ns;
      })) {
    keep_up_with(after_read);
  } else {
    now = clock_.monotonic_ns();
  }
  // The product needs more than 64 bits: at 10 MHz it would overflow after about 30 minutes of
  // clock time.
  const auto ticks = static_cast<unsigned __int128>(now) * static_cast<std::uint64_t>(frequency);
  return static_cast<std::int64_t>(ticks / 1'000'000'000u);
}

std::uint64_t SimPerformanceTiming::until_wake_ns(std::uint64_t now_ns, std::uint32_t milliseconds,
                                                  std::uint32_t resolution) {
  const std::uint64_t due = now_ns + std::uint64_t{milliseconds} * 1'000'000u;
  const std::uint64_t tick = std::uint64_t{resolution == 0 ? 1u : resolution} * 100u;
  // A due time exactly on a tick stays there. At 20 ms, a 1 ms sleep with resolution 156250 is due
  // at 21 ms and wakes at 31.25 ms, so it lasts 11.25 ms.
  const std::uint64_t wake = (due + tick - 1) / tick * tick;
  return wake - now_ns;
}

std::uint64_t SimPerformanceTiming::next_jitter_ns(std::uint32_t jitter) {
  // Threads without a pace of their own share this one sequence; the others draw from their pace's
  // state.
  std::lock_guard lock(mutex_);
  return draw_jitter(jitter_state_, jitter);
}

std::uint64_t SimPerformanceTiming::now_ns() {
  std::uint64_t own = 0;
  if (self_.change_own_cpu_set_pace([&](SimRunningProcess::CpuSetPace& pace) { own = pace.now_ns; })) return own;
  return clock_.monotonic_ns();
}

void SimPerformanceTiming::keep_up_with(std::uint64_t own_ns) {
  const std::uint64_t now = clock_.monotonic_ns();
  if (own_ns > now) clock_.sleep_for(std::chrono::nanoseconds(own_ns - now));
}

void SimPerformanceTiming::wake_at(std::uint64_t wake_ns) {
  const auto jitter = machine_.with_state(MachineArea::timer, [](const MachineState& s) { return s.timer.wake_jitter; });
  std::uint64_t woken = 0;
  if (self_.change_own_cpu_set_pace([&](SimRunningProcess::CpuSetPace& pace) {
        // A wake time already past does not turn the thread's time back, but the lateness is still
        // added.
        woken = pace.now_ns = std::max(pace.now_ns, wake_ns) + draw_jitter(pace.jitter_state, jitter) + pace.extra_wake_ns;
      })) {
    keep_up_with(woken);
    return;
  }
  const std::uint64_t now = clock_.monotonic_ns();
  clock_.sleep_for(std::chrono::nanoseconds((wake_ns > now ? wake_ns - now : 0) + next_jitter_ns(jitter)));
}

void SimPerformanceTiming::sleep(std::uint32_t milliseconds) {
  if (milliseconds == 0) return;
  const auto resolution = machine_.with_state(MachineArea::timer | MachineArea::processes,
                                              [](const MachineState& s) { return timer_resolution_in_force(s); });
  const std::uint64_t now = now_ns();
  wake_at(now + until_wake_ns(now, milliseconds, resolution));
}

}  // namespace kova::platform::sim
