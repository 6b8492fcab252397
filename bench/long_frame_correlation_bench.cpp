// The long-frame analysis after a 30-s diagnostic: windows over 30,000 frames with
// 40 long ones, then the Ready-Wait correlation of 64 game threads (300,000 waits and
// as many running spans) and the file I/O correlation at the event cap (250,000
// events of 400 processes), each over five windows.
//
//   long_frame_correlation_bench [rounds]
//
// Prints ms per call; the three together run once per diagnostic, after the trace.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timing.h"
#include "measure/longframe/disk_io_correlation.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/longframe/scheduler_correlation.h"
#include "measure/stats.h"
#include "measure/trace/cpu_scheduling.h"
#include "measure/trace/file_io_timeline.h"

namespace {

using namespace kova::measure;
using kova::bench::ms_per_call;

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
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::vector<FrameTimelinePoint> frames = timeline();
  Stats stats;
  stats.p99 = 10;
  stats.p75 = 1.2;
  stats.iqr = 0.2;
  LongFrameWindowSet set;
  const double windows_ms =
      ms_per_call(rounds, [&] { set = *build_long_frame_windows(frames, stats, kFrequency); });

  const CpuSchedulingTimeline cpu = scheduling();
  std::size_t sink = 0;
  const double scheduler_ms = ms_per_call(rounds, [&] {
    sink += cpu_scheduling_timeline(cpu, 30'000, kOrigin, kFrequency, set.incidents)
                .incident_correlations.size();
  });
  const FileIoTimeline io = file_io();
  const double io_ms = ms_per_call(rounds, [&] {
    sink += file_io_timeline(io, kOrigin, kFrequency, 30'000, set.incidents, 1)
                .incident_correlations.size();
  });

  std::printf("long-frame windows (%llu frames, %llu long, %zu windows): %.3f ms\n",
              static_cast<unsigned long long>(kFrames),
              static_cast<unsigned long long>(set.candidate_count), set.incidents.size(),
              windows_ms);
  std::printf("Ready-Wait correlation (300,000 waits, %zu windows): %.3f ms\n",
              set.incidents.size(), scheduler_ms);
  std::printf("file I/O correlation (%zu events, %zu windows): %.3f ms\n", io.events.size(),
              set.incidents.size(), io_ms);
  return sink == 0 ? 1 : 0;
}
