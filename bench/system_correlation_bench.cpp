// The DPC/ISR side of the long-frame correlation after a 30-s diagnostic: 600,000
// interrupts of 40 drivers (20,000 a second) against five windows, then the candidate
// classification of the finished report.
//
//   system_correlation_bench [rounds]
//
// Prints ms per call; both run once per diagnostic, after the trace has stopped. The
// correlation is timed in turn, round by round, with a plain loop over the same
// interrupts: one pass summing their durations by driver in the windows they fall in.
// The classification is printed only (it reads the finished report, a few dozen
// entries). Exits 1 when the ratio is over its budget, 2 when nothing was correlated.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "bench_timing.h"
#include "plain_window_scan.h"
#include "games/runtime_activity/activity_timeline.h"
#include "measure/longframe/candidate_classification.h"
#include "measure/longframe/diagnostic_report.h"
#include "measure/trace/long_frame_system_trace.h"

namespace {

using namespace kova::measure;

constexpr std::uint64_t kFrequency = 10'000'000;
constexpr std::uint64_t kOrigin = 50'000'000;
constexpr std::int64_t kEvents = 600'000;
constexpr std::int64_t kCaptureTicks = 30 * static_cast<std::int64_t>(kFrequency);

LongFrameTraceResult trace() {
  LongFrameTraceResult result;
  for (std::int64_t i = 0; i < kEvents; ++i) {
    const std::int64_t at = static_cast<std::int64_t>(kOrigin) + i * (kCaptureTicks / kEvents);
    result.interrupts.push_back({"driver" + std::to_string(i % 40) + ".sys", at,
                                 5.0 + static_cast<double>(i % 11), i % 3 == 0});
  }
  result.cpu_timeline = std::string("not measured here");
  result.file_io = std::string("not measured here");
  result.qpc_frequency_hz = static_cast<std::int64_t>(kFrequency);
  result.start_qpc = static_cast<std::int64_t>(kOrigin);
  result.end_qpc = static_cast<std::int64_t>(kOrigin) + kCaptureTicks;
  return result;
}

std::vector<LongFrameWindow> windows() {
  std::vector<LongFrameWindow> out;
  for (std::uint64_t rank = 1; rank <= 5; ++rank) {
    LongFrameWindow w;
    w.rank = rank;
    w.context_start_ms = 5'000.0 * static_cast<double>(rank);
    w.context_end_ms = w.context_start_ms + 150.0;
    out.push_back(w);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::bench;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  Verdicts verdicts;
  const LongFrameTraceResult recorded = trace();
  const std::vector<LongFrameWindow> incidents = windows();
  std::vector<TickWindow> ticks;
  for (const auto& w : incidents)
    ticks.push_back({static_cast<std::int64_t>(kOrigin + w.context_start_ms * kFrequency / 1000),
                     static_cast<std::int64_t>(kOrigin + w.context_end_ms * kFrequency / 1000)});
  const kova::games::ActivityTimeline no_writes;
  LongFrameDiagnosticReport report;
  report.long_frame_incidents = incidents;
  report.max_frame_ms = 60;
  report.p99_frame_ms = 12;
  std::size_t plain_sums = 0;
  const Interleaved correlation = interleaved(
      rounds, thread_cpu_seconds,
      [&] {
        report.system_correlation = correlate_system_events(recorded, kOrigin, kFrequency, incidents, {no_writes, 1});
      },
      [&] {
        for (const auto& sums : sum_in_windows(
                 recorded.interrupts, ticks, [](const InterruptEvent& e) { return e.qpc; },
                 [](const InterruptEvent& e) { return e.driver; }, [](const InterruptEvent& e) { return e.duration_us; }))
          plain_sums += sums.size();
      });
  std::size_t sink = 0;
  const double classification_ms =
      cpu_ms_per_call(rounds, [&] { sink += classify_long_frame_candidates(report).candidates.size() + 1; });
  if (plain_sums == 0 || sink == 0) return verdicts.stop("DPC/ISR correlation", "no interrupt fell in a window");
  std::printf("candidate classification: %.4f ms per call (printed only)\n", classification_ms);
  verdicts.ratio_at_most("DPC/ISR correlation (" + std::to_string(kEvents) + " events, " +
                             std::to_string(incidents.size()) + " windows)",
                         correlation.ours, correlation.anchor,
                         "one pass summing the interrupts by driver in the windows, " +
                             figure_text(correlation.anchor * 1e3, "ms") + "; ours " +
                             figure_text(correlation.ours * 1e3, "ms"),
                         5.5);
  return verdicts.exit_code();
}
