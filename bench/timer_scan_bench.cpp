// The timer scan's own cost per Sleep sample, without the sleeps: the scan runs on a
// simulated machine whose clock moves only by what is slept, so the real time it
// takes is the scan's work alone (requests, counter reads, statistics, selection).
// Its anchor, timed in turn with it on the same machine, is a plain loop of as many
// samples: counter read, Sleep(1), counter read, the 25-ms gap, and one sort of the
// samples at the end; the same for the 500 back-to-back samples of the Sleep
// statistics (no gap).
//
//   timer_scan_bench [budget] [runs]
//
// Exits 1 when a ratio is over its budget, 2 when the scan or the machine fails.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "bench_machine.h"
#include "bench_timing.h"
#include "measure/timer/ntdll_timer_library.h"
#include "measure/timer/sleep_sampling.h"
#include "measure/timer/timer_scan.h"

namespace {

// Sleep(1) calls of a scan, warm-up samples included.
std::uint64_t sleep_samples(const kova::measure::TimerScanResult& result) {
  std::uint64_t samples = 0;
  for (const auto& point : result.points)
    samples += point.stats.count + point.block_medians_ms.size();
  return samples;
}

// The least a sampling does: `count` timed Sleep(1) calls `gap_ms` apart, sorted once.
double plain_samples(kova::platform::PerformanceTiming& timing, std::uint64_t count, std::uint32_t gap_ms) {
  std::vector<double> samples;
  samples.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::int64_t t0 = timing.query_performance_counter().value_or(0);
    timing.sleep(1);
    const std::int64_t t1 = timing.query_performance_counter().value_or(0);
    samples.push_back(static_cast<double>(t1 - t0) * 1e-4 - 1.0);
    if (gap_ms > 0) timing.sleep(gap_ms);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::bench;
  const std::uint64_t budget = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  Verdicts verdicts;
  auto machine = BenchMachine::open("timer_scan_bench");
  if (!machine) return verdicts.stop("timer scan", "the simulated machine did not open");
  auto& platform = machine->host().platform();
  auto library = kova::measure::NtdllTimerLibrary::load(platform);
  if (!library) return verdicts.stop("timer scan", "the timer functions did not load");

  std::uint64_t samples = 0;
  std::string failure;
  const Interleaved scan = interleaved(
      runs, thread_cpu_seconds,
      [&] {
        auto result =
            kova::measure::scan_timer_resolutions(platform, library->functions(), 0.5, 0.8, budget, {});
        if (!result) failure = result.error().message;
        else samples = sleep_samples(*result);
      },
      [&] { (void)plain_samples(platform.timing, samples, 25); });
  if (!failure.empty() || samples == 0) {
    return verdicts.stop("timer scan", failure.empty() ? "the scan took no samples" : failure);
  }
  const auto per_sample_us = [](double seconds, std::uint64_t n) { return seconds * 1e6 / static_cast<double>(n); };
  verdicts.ratio_at_most("timer scan (budget " + std::to_string(budget) + ", " + std::to_string(samples) +
                             " Sleep samples), own overhead per sample",
                         scan.ours, scan.anchor,
                         "a plain loop of as many timed Sleep(1) samples 25 ms apart, " +
                             figure_text(per_sample_us(scan.anchor, samples), "us") + " per sample; ours " +
                             figure_text(per_sample_us(scan.ours, samples), "us"),
                         1.6);

  bool measured = true;
  const Interleaved stats = interleaved(
      runs, thread_cpu_seconds,
      [&] { measured = measured && kova::measure::measure_sleep_statistics(platform.timing, 500).has_value(); },
      [&] { (void)plain_samples(platform.timing, 501, 0); });
  if (!measured) verdicts.not_measured("Sleep statistics, 500 samples", "the statistics failed");
  else
    verdicts.ratio_at_most("Sleep statistics, 500 samples, own overhead", stats.ours, stats.anchor,
                           "a plain loop of 501 timed Sleep(1) samples, " +
                               figure_text(per_sample_us(stats.anchor, 501), "us") + " per sample; ours " +
                               figure_text(per_sample_us(stats.ours, 501), "us"),
                           1.3);
  library.reset();
  return verdicts.exit_code();
}
