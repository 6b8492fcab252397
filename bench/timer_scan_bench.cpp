// The timer scan's own cost per Sleep sample, without the sleeps: the scan runs on a
// simulated machine whose clock moves only by what is slept, so the real time it
// takes is the scan's work alone (requests, counter reads, statistics, selection).
//
//   timer_scan_bench [budget] [runs]
//
// Prints the overhead per sample for the full window of the default machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "measure/timer/ntdll_timer_library.h"
#include "measure/timer/sleep_sampling.h"
#include "measure/timer/timer_scan.h"
#include "bench_machine.h"

namespace {

using Steady = std::chrono::steady_clock;

// Sleep(1) calls of a scan, warm-up samples included.
std::uint64_t sleep_samples(const kova::measure::TimerScanResult& result) {
  std::uint64_t samples = 0;
  for (const auto& point : result.points)
    samples += point.stats.count + point.block_medians_ms.size();
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t budget = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  auto machine = kova::bench::BenchMachine::open("timer_scan_bench");
  if (!machine) return 1;
  auto& platform = machine->host().platform();
  auto library = kova::measure::NtdllTimerLibrary::load(platform);
  if (!library) return 1;

  double best_us = 1e300;
  std::uint64_t samples = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Steady::now();
    auto result =
        kova::measure::scan_timer_resolutions(platform, library->functions(), 0.5, 0.8, budget, {});
    const auto elapsed = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
    if (!result) {
      std::fprintf(stderr, "timer_scan_bench: %s\n", result.error().message.c_str());
      return 1;
    }
    samples = sleep_samples(*result);
    best_us = std::min(best_us, elapsed / static_cast<double>(samples));
  }
  std::printf(
      "timer scan (budget %llu): %llu Sleep samples per scan, %.2f us own overhead per sample "
      "(best of %d)\n",
      static_cast<unsigned long long>(budget), static_cast<unsigned long long>(samples), best_us,
      runs);

  const auto start = Steady::now();
  auto stats = kova::measure::measure_sleep_statistics(platform.timing, 500);
  const auto elapsed = std::chrono::duration<double, std::micro>(Steady::now() - start).count();
  if (!stats) return 1;
  std::printf("sleep statistics: %.2f us own overhead per sample (500 samples)\n", elapsed / 501.0);
  library.reset();
  return 0;
}
