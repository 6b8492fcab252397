// The long-frame analysis after a 30-s diagnostic: windows over 30,000 frames with
// 40 long ones, then the Ready-Wait correlation of 64 game threads (300,000 waits and
// as many running spans) and the file I/O correlation at the event cap (250,000
// events of 400 processes), each over five windows.
//
//   long_frame_correlation_bench [rounds]
//
// Prints ms per call; the three together run once per diagnostic, after the trace.
// Each is timed in turn, round by round, with a plain loop over the same data: for the
// windows one pass over the frames keeping those over the p99 and sorting them; for
// each correlation one pass over the events summing them by thread or process in the
// windows they fall in. Exits 1 when a ratio is over its budget, 2 when an analysis
// gave nothing to judge.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_figures.h"
#include "bench_timing.h"
#include "plain_window_scan.h"
#include "measure/longframe/disk_io_correlation.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/longframe/scheduler_correlation.h"
#include "measure/stats.h"
#include "measure/trace/cpu_scheduling.h"
#include "measure/trace/file_io_timeline.h"

namespace {

using namespace kova::measure;

constexpr std::uint64_t kFrequency = 10'000'000;
constexpr std::uint64_t kOrigin = 50'000'000;
constexpr std::uint64_t kFrames = 30'000;
constexpr std::int64_t kCaptureTicks = 30 * static_cast<std::int64_t>(kFrequency);

std::vector<FrameTimelinePoint> timeline() {
  std::vector<FrameTimelinePoint> frames;
  std::uint64_t at = kOrigin;
  for (std::uint64_t i = 0; i < kFrames; ++i) {
    const double ms =
        i % 750 == 0 ? 45.0 + static_cast<double>(i % 7) : 1.0 + static_cast<double>(i % 3) * 0.1;
    frames.push_back({at, ms});
    at += static_cast<std::uint64_t>(ms * 10'000);
  }
  return frames;
}

CpuSchedulingTimeline scheduling() {
  CpuSchedulingTimeline timeline;
  for (std::int64_t i = 0; i < 300'000; ++i) {
    const std::int64_t at = static_cast<std::int64_t>(kOrigin) + i * (kCaptureTicks / 300'000);
    const auto thread = static_cast<std::uint32_t>(9000 + i % 64);
    timeline.ready_waits.push_back({at, at + 300, thread, static_cast<std::uint8_t>(i % 2)});
    timeline.running_spans.push_back({at + 300, at + 900, thread, 2});
  }
  timeline.context_switches = 300'000;
  timeline.ready_events = 150'000;
  timeline.game_threads_seen = 64;
  return timeline;
}

FileIoTimeline file_io() {
  FileIoTimeline timeline;
  timeline.target_pid = 4000;
  for (std::uint32_t pid = 4000; pid < 4400; ++pid) {
    timeline.processes[pid] = {"process" + std::to_string(pid) + ".exe", pid % 3 != 0,
                               pid % 17 == 0};
  }
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(kMaxFileIoEvents); ++i) {
    const std::int64_t at = static_cast<std::int64_t>(kOrigin) + i * (kCaptureTicks / 250'000);
    timeline.events.push_back({at, 4096, static_cast<std::uint32_t>(4000 + i % 400), i % 4 == 0});
  }
  return timeline;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::bench;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  Verdicts verdicts;
  const std::vector<FrameTimelinePoint> frames = timeline();
  Stats stats;
  stats.p99 = 10;
  stats.p75 = 1.2;
  stats.iqr = 0.2;
  LongFrameWindowSet set;
  bool built = true;
  std::size_t plain_long = 0;
  const Interleaved windows = interleaved(
      rounds, thread_cpu_seconds,
      [&] {
        auto made = build_long_frame_windows(frames, stats, kFrequency);
        if (made) set = std::move(*made);
        built = built && made.has_value();
      },
      [&] {
        std::vector<FrameTimelinePoint> over;
        for (const auto& frame : frames)
          if (frame.frame_ms > stats.p99) over.push_back(frame);
        std::sort(over.begin(), over.end(), [](const auto& a, const auto& b) { return a.frame_ms > b.frame_ms; });
        plain_long = over.size();
      });
  if (!built || set.incidents.empty() || plain_long == 0) {
    return verdicts.stop("long-frame analysis", "no long-frame window came out");
  }
  std::vector<TickWindow> ticks;
  for (const auto& w : set.incidents)
    ticks.push_back({static_cast<std::int64_t>(kOrigin + w.context_start_ms * kFrequency / 1000),
                     static_cast<std::int64_t>(kOrigin + w.context_end_ms * kFrequency / 1000)});

  const CpuSchedulingTimeline cpu = scheduling();
  std::size_t correlated = 0, plain_sums = 0;
  const Interleaved scheduler = interleaved(
      rounds, thread_cpu_seconds,
      [&] {
        correlated += cpu_scheduling_timeline(cpu, 30'000, kOrigin, kFrequency, set.incidents)
                          .incident_correlations.size();
      },
      [&] {
        const auto at = [](const SchedulingInterval& i) { return i.start_qpc; };
        const auto thread = [](const SchedulingInterval& i) { return i.thread_id; };
        const auto span = [](const SchedulingInterval& i) { return static_cast<double>(i.end_qpc - i.start_qpc); };
        plain_sums += sum_in_windows(cpu.ready_waits, ticks, at, thread, span).size() +
                      sum_in_windows(cpu.running_spans, ticks, at, thread, span).size();
      });
  const FileIoTimeline io = file_io();
  const Interleaved file = interleaved(
      rounds, thread_cpu_seconds,
      [&] {
        correlated += file_io_timeline(io, kOrigin, kFrequency, 30'000, set.incidents, 1).incident_correlations.size();
      },
      [&] {
        plain_sums += sum_in_windows(
                          io.events, ticks, [](const FileIoEvent& e) { return e.qpc; },
                          [](const FileIoEvent& e) { return e.pid; },
                          [](const FileIoEvent& e) { return static_cast<double>(e.bytes); })
                          .size();
      });
  if (correlated == 0 || plain_sums == 0) return verdicts.stop("long-frame correlations", "no window was correlated");
  const auto ms = [](double seconds) { return figure_text(seconds * 1e3, "ms"); };
  verdicts.ratio_at_most("long-frame windows (" + std::to_string(kFrames) + " frames, " +
                             std::to_string(set.candidate_count) + " long, " + std::to_string(set.incidents.size()) +
                             " windows)",
                         windows.ours, windows.anchor,
                         "one pass keeping the frames over the p99, sorted, " + ms(windows.anchor) + "; ours " +
                             ms(windows.ours),
                         45);
  verdicts.ratio_at_most("Ready-Wait correlation (300,000 waits, " + std::to_string(set.incidents.size()) + " windows)",
                         scheduler.ours, scheduler.anchor,
                         "one pass summing the waits and running spans by thread in the windows, " +
                             ms(scheduler.anchor) + "; ours " + ms(scheduler.ours),
                         4);
  verdicts.ratio_at_most("file I/O correlation (" + std::to_string(io.events.size()) + " events, " +
                             std::to_string(set.incidents.size()) + " windows)",
                         file.ours, file.anchor,
                         "one pass summing the events by process in the windows, " + ms(file.anchor) + "; ours " +
                             ms(file.ours),
                         3.5);
  return verdicts.exit_code();
}
