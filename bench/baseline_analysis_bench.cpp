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
// three by half. Ten times the samples may cost fifteen times as much; a growth alone
// does not see an analysis that does all its work twice, so the large one is also
// judged against a plain loop over the same samples in the same rounds: the loaded
// samples' six readings copied out, averaged and their 99th percentile selected (the
// order statistics' least work). The JSON read of the large capture is measured after the rounds (analysis
// below 1x the read). Exits 1 when a ratio is over its budget, 2 when the analysis
// refuses a capture or the capture does not read back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "bench_timing.h"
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

// Milliseconds of one analysis, negative when it refused the capture; the capture copy
// it consumes is made outside the timed part.
double analysis_ms(const BaselineCapture& capture) {
  BaselineCapture copy = capture;
  const double start = kova::bench::wall_seconds();
  auto report = analyze_baseline(std::move(copy));
  const double ms = (kova::bench::wall_seconds() - start) * 1e3;
  if (!report) {
    std::fprintf(stderr, "analysis refused the capture: %s\n", report.error().message.c_str());
    return -1;
  }
  return ms;
}

// Milliseconds of the plain loop: each reading of the loaded, kept samples copied out,
// averaged and its 99th percentile selected.
double plain_ms(const BaselineCapture& capture, double& sink) {
  const double start = kova::bench::wall_seconds();
  using Reading = std::optional<double> BaselineSample::*;
  for (Reading reading : {&BaselineSample::cpu_temperature_c, &BaselineSample::package_power_w,
                          &BaselineSample::reported_clock_mhz, &BaselineSample::effective_clock_mhz,
                          &BaselineSample::cpu_utilization_pct, &BaselineSample::background_cpu_pct}) {
    std::vector<double> values;
    values.reserve(capture.samples.size());
    double sum = 0;
    for (const BaselineSample& s : capture.samples)
      if (s.workload_active && !s.dropped && (s.*reading)) values.push_back(*(s.*reading)), sum += values.back();
    if (values.empty()) continue;
    const auto p99 = values.begin() + static_cast<std::ptrdiff_t>(values.size() * 99 / 100);
    std::nth_element(values.begin(), p99, values.end());
    sink += *p99 + sum / static_cast<double>(values.size());
  }
  return (kova::bench::wall_seconds() - start) * 1e3;
}

// Milliseconds of one JSON read of the capture, negative when it does not read back.
double read_ms(const std::string& text) {
  const double start = kova::bench::wall_seconds();
  auto read = deserialize_baseline_capture(text);
  const double ms = (kova::bench::wall_seconds() - start) * 1e3;
  if (!read) {
    std::fprintf(stderr, "the capture did not read back: %s\n", read.error().message.c_str());
    return -1;
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::bench;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  Verdicts verdicts;
  const BaselineCapture small = capture_of(100'000);
  const BaselineCapture large = capture_of(1'000'000);
  std::vector<double> small_rounds, large_rounds, plain_rounds, read_rounds;
  double sink = 0;
  bool measured = true;
  for (int r = 0; r < rounds && measured; ++r) {
    small_rounds.push_back(analysis_ms(small));
    large_rounds.push_back(analysis_ms(large));
    plain_rounds.push_back(plain_ms(large, sink));
    measured = small_rounds.back() > 0 && large_rounds.back() > 0 && sink > 0;
  }
  const std::string text = kova::json::to_compact(large);
  for (int r = 0; r < rounds && measured; ++r) {
    read_rounds.push_back(read_ms(text));
    measured = read_rounds.back() > 0;
  }
  if (!measured) {
    return verdicts.stop("baseline analysis", "the analysis refused a capture or the capture did not read back");
  }
  const double small_ms = median(small_rounds);
  const double large_ms = median(large_rounds);
  const double large_read_ms = median(read_rounds);
  const double large_plain_ms = median(plain_rounds);
  verdicts.ratio_at_most("baseline analysis, 100,000 -> 1,000,000 samples", large_ms, small_ms,
                         "the 100,000-sample analysis, " + figure_text(small_ms, "ms") + "; ours " +
                             figure_text(large_ms, "ms"),
                         15);
  verdicts.ratio_at_most("baseline analysis of 1,000,000 samples", large_ms, large_plain_ms,
                         "a plain loop averaging the same samples' six readings and selecting their p99, " +
                             figure_text(large_plain_ms, "ms") + "; ours " + figure_text(large_ms, "ms"),
                         4.5);
  verdicts.ratio_at_most("baseline analysis of 1,000,000 samples over the JSON read of its capture", large_ms,
                         large_read_ms,
                         "reading the " + figure_text(static_cast<double>(text.size()) / 1e6, "MB") + " capture, " +
                             figure_text(large_read_ms, "ms") + "; ours " + figure_text(large_ms, "ms"),
                         1);
  return verdicts.exit_code();
}
