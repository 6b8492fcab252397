// The baseline analysis on long captures: a 1,000,000-sample capture against a
// 100,000-sample one (ratio, budget ≤ 15 for ten times the samples: the work is
// linear apart from the order statistics) and against the JSON read of the same
// capture document (ratio, budget < 1: judging a capture costs less than reading it).
//
//   baseline_analysis_bench [rounds]
//
// The two sizes are timed in turn, a round of each, and each figure is the median of
// its rounds: a single 100,000-sample call is short enough that one slow moment of the
// machine (freshly taken memory is at times slow to touch on a VM) moved the mean of
// three by half. Prints ms per call and the two ratios; exits 1 when a ratio is over
// its budget.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/json.h"
#include "tuning/baseline/analysis.h"
#include "tuning/baseline/capture.h"

namespace {

using namespace kova::tuning::baseline;

// Idle, then load for nine tenths of the run, then cooldown, one sample a second, with
// readings that vary from sample to sample so the order statistics have work to do.
BaselineCapture capture_of(std::size_t samples) {
  BaselineCapture capture;
  capture.run_id = "bench";
  capture.sensor_source = {"pawnio_intel_msr_primary", std::nullopt, std::nullopt, true, true};
  const std::size_t idle = samples / 20;
  const std::size_t load_end = samples - idle;
  capture.samples.reserve(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    BaselineSample s;
    // Now and then a late sample, so the timeline has gaps.
    s.elapsed_ms = i * 1000 + (i / 997) * 1500;
    s.workload_active = i >= idle && i < load_end;
    s.dropped = i % 1009 == 0;
    const double wobble = static_cast<double>((i * 7919) % 1000) / 1000.0;
    s.cpu_temperature_c = (s.workload_active ? 70.0 : 40.0) + 5 * wobble;
    s.package_power_w = s.workload_active ? 120 + 10 * wobble : 15;
    s.reported_clock_mhz = 4000;
    s.effective_clock_mhz = 3800 + 150 * wobble;
    s.cpu_utilization_pct = s.workload_active ? 90 + 9 * wobble : 3;
    s.background_cpu_pct = 2 + 4 * wobble;
    if (i % 5003 == 0) s.limit_flags = {LimitFlag::thermal, LimitFlag::power};
    capture.samples.push_back(std::move(s));
  }
  return capture;
}

// Milliseconds of one analysis; the capture copy it consumes is made outside the
// timed part.
double analysis_ms(const BaselineCapture& capture) {
  BaselineCapture copy = capture;
  const auto start = std::chrono::steady_clock::now();
  auto report = analyze_baseline(std::move(copy));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!report) {
    std::fprintf(stderr, "analysis refused the capture: %s\n", report.error().message.c_str());
    std::exit(1);
  }
  return ms;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double read_ms(const std::string& text, int rounds) {
  double total = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto read = deserialize_baseline_capture(text);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!read) {
      std::fprintf(stderr, "the capture did not read back: %s\n", read.error().message.c_str());
      std::exit(1);
    }
  }
  return total / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const BaselineCapture small = capture_of(100'000);
  const BaselineCapture large = capture_of(1'000'000);
  std::vector<double> small_rounds, large_rounds;
  for (int r = 0; r < rounds; ++r) {
    small_rounds.push_back(analysis_ms(small));
    large_rounds.push_back(analysis_ms(large));
  }
  const double small_ms = median(small_rounds);
  const double large_ms = median(large_rounds);
  const std::string text = kova::json::to_compact(large);
  const double large_read_ms = read_ms(text, rounds);

  const double scale = large_ms / small_ms;
  const double against_read = large_ms / large_read_ms;
  std::printf("baseline analysis, 100,000 samples: %.2f ms\n", small_ms);
  std::printf("baseline analysis, 1,000,000 samples: %.2f ms (%.2f x the 100,000, budget <= 15)\n",
              large_ms, scale);
  std::printf("JSON read of the 1,000,000-sample capture (%.1f MB): %.2f ms; analysis/read %.3f (budget < 1)\n",
              static_cast<double>(text.size()) / 1e6, large_read_ms, against_read);
  return scale <= 15 && against_read < 1 ? 0 : 1;
}
