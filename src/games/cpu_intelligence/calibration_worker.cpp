/*
 * The calling thread is bound to one CPU Set and then alternates between counting busy-loop steps
 * in fixed time windows and timing short sleeps, for several rounds. Medians of the counts give
 * the throughput, and their spread within and across rounds gives the two variation figures. The
 * sleep times give the wake percentiles and the anomaly count. All times come from one stopwatch
 * that remembers a failed reading, so a broken clock discards the measurement at the end.
 */
#include "games/cpu_intelligence/calibration_worker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <string>

namespace kova::games {
namespace {

constexpr std::uint64_t kWarmUpNs = 2'000'000;
constexpr std::uint64_t kWindowNs = 80'000'000;
// Waitable timers count in units of 100 ns, so 10,000 of them make one millisecond.
constexpr std::uint64_t kOneMillisecond100ns = 10'000;

// The busy loop's state goes to memory after every step, so the loop is never
// folded away; nothing reads it.
volatile std::uint64_t opaque_sink = 0;

// The performance counter in nanoseconds; a counter that cannot be read stops the
// measurement rather than timing with a wrong clock.
class Stopwatch {
 public:
  explicit Stopwatch(platform::PerformanceTiming& timing) : timing_(timing) {
    auto frequency = timing.query_performance_frequency();
    // Zero marks a frequency that is missing or not positive; it makes the stopwatch unusable and
    // keeps `now_ns` from dividing by it.
    frequency_ = frequency && *frequency > 0 ? static_cast<std::uint64_t>(*frequency) : 0;
  }
  bool usable() const { return frequency_ != 0 && !failed_; }
  std::uint64_t now_ns() {
    auto ticks = timing_.query_performance_counter();
    if (!ticks || *ticks < 0 || frequency_ == 0) {
      failed_ = true;
      // The largest value fails every `now < deadline` test, so a timed loop ends instead of
      // spinning on a dead clock. The flag is never cleared, so one bad reading is still known at
      // the end.
      return std::numeric_limits<std::uint64_t>::max();
    }
    // The product needs 128 bits: at 10 MHz, ticks times 1,000,000,000 would pass 64 bits after
    // about 31 minutes of counting. For example, 25,000,000 ticks become 2,500,000,000 ns.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(*ticks) * 1'000'000'000u / frequency_);
  }

 private:
  platform::PerformanceTiming& timing_;
  std::uint64_t frequency_ = 0;
  bool failed_ = false;
};

// Owns the handle and closes it on each way out of the sleep. A copy would close the same handle
// twice, so copying is deleted.
class TimerGuard {
 public:
  TimerGuard(platform::WaitableTimers& timers, platform::TimerHandle handle) : timers_(timers), handle_(handle) {}
  ~TimerGuard() { (void)timers_.close(handle_); }
  TimerGuard(const TimerGuard&) = delete;
  TimerGuard& operator=(const TimerGuard&) = delete;
  platform::TimerHandle handle() const { return handle_; }

 private:
  platform::WaitableTimers& timers_;
  platform::TimerHandle handle_;
};

bool timer_sleep(platform::WaitableTimers& timers) {
  auto created = timers.create_timer(platform::kCreateWaitableTimerHighResolution, platform::kTimerAllAccess);
  if (!created) return false;
  TimerGuard timer(timers, *created);
  return timers.set_relative(timer.handle(), kOneMillisecond100ns) && timers.wait(timer.handle());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, because the unsigned sum itself would wrap round to a small number.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

void sleep_one_millisecond(platform::Platform& platform) {
  if (!timer_sleep(platform.waitable_timers)) platform.timing.sleep(1);
}

Result<CpuSetMeasurement> calibration_worker_body(platform::Platform& platform, std::uint32_t cpu_set_id,
                                                  const std::stop_token& stop, const char* stopped_text) {
  const std::uint32_t ids[] = {cpu_set_id};
  // Binding comes first, since everything after it is meant to describe this CPU Set and not
  // wherever the scheduler put the thread.
  if (!platform.cpu_sets.set_current_thread_selected_cpu_sets(ids)) {
    return fail("CPU Set " + std::to_string(cpu_set_id) + " 无法绑定校准线程");
  }
  Stopwatch clock(platform.timing);
  if (!clock.usable()) return fail("CPU Set " + std::to_string(cpu_set_id) + " 无法读取性能计数器");

  std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ cpu_set_id;
  std::array<std::uint64_t, kThroughputRounds> windows{};
  std::array<std::uint64_t, kCalibrationRounds> round_medians{};
  std::vector<std::uint64_t> wakes;
  wakes.reserve(kWakeSamples);

  for (std::uint32_t r = 0; r < kCalibrationRounds; ++r) {
    // Warm-up steps advance the same state but are not counted.
    for (const std::uint64_t deadline = clock.now_ns() + kWarmUpNs; clock.now_ns() < deadline;) {
      state = state * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
      opaque_sink = state;
    }
    const std::uint64_t round_key = r ^ cpu_set_id;
    std::array<std::uint64_t, kWindowsPerRound> counts{};
    for (std::uint32_t i = 0; i < kWindowsPerRound; ++i) {
      // The stop is looked at between windows; a check inside the timed loop would take time away
      // from the counted steps.
      if (stop.stop_requested()) return fail(stopped_text);
      std::uint64_t count = 0;
      for (const std::uint64_t deadline = clock.now_ns() + kWindowNs; clock.now_ns() < deadline;) {
        state = (std::rotl(state, 17) ^ (state * 0x9E3779B185EBCA87ULL)) + (i ^ round_key ^ count);
        opaque_sink = state;
        count = saturating_add(count, 1);
      }
      counts[i] = count;
      // Windows of all rounds lie one after another, so `windows` must have room for rounds times
      // windows per round.
      windows[r * kWindowsPerRound + i] = count;
    }
    std::sort(counts.begin(), counts.end());
    // The fixed index is the middle of five sorted counts: 400, 900, 980, 1000, 1010 gives 980, so
    // one disturbed window does not pull the result down. It has to change together with the
    // number of windows, as does index 1 for the rounds below.
    round_medians[r] = counts[2];
    for (std::uint32_t k = 0; k < kWakeSamplesPerRound; ++k) {
      const std::uint64_t t0 = clock.now_ns();
      sleep_one_millisecond(platform);
      const std::uint64_t t1 = clock.now_ns();
      // The sample is the whole sleep in microseconds, the requested millisecond included:
      // 1,060,000 ns gives 1060. A reading that did not advance gives 0 instead of wrapping below
      // zero.
      wakes.push_back(t1 > t0 ? (t1 - t0) / 1000 : 0);
    }
  }
  if (!clock.usable()) return fail("CPU Set " + std::to_string(cpu_set_id) + " 无法读取性能计数器");

  std::sort(windows.begin(), windows.end());
  std::sort(round_medians.begin(), round_medians.end());
  CpuSetMeasurement m;
  m.iterations = round_medians[1];
  // The first spread covers each single window, the second only the round medians, so it shows
  // whether whole rounds agree. Both are taken against the same median count.
  m.throughput_variation_pct = variation_pct({windows.begin(), windows.end()}, m.iterations);
  m.repeat_variation_pct = variation_pct({round_medians.begin(), round_medians.end()}, m.iterations);
  m.anomaly_count = static_cast<std::uint32_t>(
      std::count_if(wakes.begin(), wakes.end(), [](std::uint64_t us) { return us > kWakeAnomalyLimitUs; }));
  m.wake_p50_us = percentile_u64(wakes, 0.5);
  // The samples are given away here, so anything else that reads them has to come before.
  m.wake_p99_us = percentile_u64(std::move(wakes), 0.99);
  return m;
}

}  // namespace kova::games
