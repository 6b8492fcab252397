/*
 * Finds the unusually long frames of a capture, groups them into ranked windows and puts the
 * slowest frame's stage metrics into words. build_long_frame_windows takes the earliest counter
 * reading as time zero, derives a boundary from the statistics, places the frames above it on that
 * time axis, then clusters and ranks them. Separately it lists the longest frames of the whole
 * timeline, whether or not they pass the boundary. The float sort keys use a total order, so a NaN
 * cannot break the sorts.
 */
#include "measure/longframe/long_frame_windows.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <initializer_list>

#include "measure/sorted_json.h"
#include "measure/stats.h"

namespace kova::measure {
namespace {

// Sort keys under the total order of floats: the first key that differs decides.
bool comes_first(std::initializer_list<std::strong_ordering> keys) {
  // Equal keys all the way through give false, as a sort comparison must for equal elements.
  for (const std::strong_ordering key : keys) {
    if (key != 0) return key < 0;
  }
  return false;
}

// std::strong_order gives a NaN a fixed place; with plain < it would seem equal to everything and
// break the ordering the sorts rely on.
std::strong_ordering ascending(double a, double b) { return std::strong_order(a, b); }
std::strong_ordering descending(double a, double b) { return std::strong_order(b, a); }

// A NaN on one side gives way to the other side. If both are NaN, so is the boundary, and no frame
// compares greater, so there are no candidates. Example: p75 12, iqr 2 and p99 16 give max(16, 18)
// = 18.
double long_frame_boundary(const Stats& stats) {
  const double spread = stats.p75 + 3.0 * stats.iqr;
  if (std::isnan(stats.p99)) return spread;
  if (std::isnan(spread)) return stats.p99;
  return std::max(stats.p99, spread);
}

struct LongFrame {
  double start_ms = 0;
  double frame_ms = 0;
  double context_start_ms = 0;
  double context_end_ms = 0;
};

struct FramePlacer {
  std::uint64_t origin = 0;
  double frequency = 0;

  double relative_start_ms(std::uint64_t qpc) const {
    // The subtraction is unsigned, so the origin must not be later than the reading; the builder
    // passes the minimum. At 10,000,000 ticks per second, 25,000 ticks are 2.5 ms.
    return static_cast<double>(qpc - origin) * 1000.0 / frequency;
  }
  LongFrame place(const FrameTimelinePoint& point) const {
    // The context cannot begin before the origin. With 50 ms of context, a 60 ms frame starting at
    // 30 ms gets the range 0 to 140.
    const double start = relative_start_ms(point.qpc);
    return {start, point.frame_ms, std::max(start - kLongFrameContextMs, 0.0),
            start + point.frame_ms + kLongFrameContextMs};
  }
};

LongFrameWindow open_window(const LongFrame& frame) {
  LongFrameWindow window;
  window.frame_count = 1;
  window.start_ms = frame.start_ms;
  window.end_ms = frame.start_ms + frame.frame_ms;
  window.duration_ms = frame.frame_ms;
  window.context_start_ms = frame.context_start_ms;
  window.context_end_ms = frame.context_end_ms;
  window.max_frame_ms = frame.frame_ms;
  window.total_frame_time_ms = frame.frame_ms;
  window.contains_obvious_long_frame = frame.frame_ms >= kObviousLongFrameMs;
  return window;
}

// The two start fields stay as the first frame set them, which relies on cluster feeding the
// frames in ascending order. The duration includes the gaps between long frames, while
// total_frame_time_ms adds up the long frames alone. With 50 ms of context, a 60 ms frame at 100
// and a 70 ms frame at 200 have ranges 50 to 210 and 150 to 320, so they merge into 100 to 270:
// duration 170, total 130.
void merge_into(LongFrameWindow& window, const LongFrame& frame) {
  ++window.frame_count;
  window.end_ms = std::max(window.end_ms, frame.start_ms + frame.frame_ms);
  window.duration_ms = window.end_ms - window.start_ms;
  window.context_end_ms = std::max(window.context_end_ms, frame.context_end_ms);
  window.max_frame_ms = std::max(window.max_frame_ms, frame.frame_ms);
  window.total_frame_time_ms += frame.frame_ms;
  if (frame.frame_ms >= kObviousLongFrameMs) window.contains_obvious_long_frame = true;
}

// Clusters the long frames whose context ranges meet or overlap, sweeping them in
// context order; only the last window can take a frame.
std::vector<LongFrameWindow> cluster(std::vector<LongFrame> frames) {
  // Several early frames can share a context start clamped to 0; the frame start then decides, so
  // the first frame of a window is also its earliest.
  std::stable_sort(frames.begin(), frames.end(), [](const LongFrame& a, const LongFrame& b) {
    return comes_first(
        {ascending(a.context_start_ms, b.context_start_ms), ascending(a.start_ms, b.start_ms)});
  });
  std::vector<LongFrameWindow> windows;
  for (const LongFrame& frame : frames) {
    if (!windows.empty() && windows.back().context_end_ms >= frame.context_start_ms) {
      merge_into(windows.back(), frame);
    } else {
      windows.push_back(open_window(frame));
    }
  }
  return windows;
}

// Most severe first: the longest frame, then the longer window, then the earlier one.
void rank(std::vector<LongFrameWindow>& windows) {
  std::stable_sort(windows.begin(), windows.end(),
                   [](const LongFrameWindow& a, const LongFrameWindow& b) {
                     return comes_first({descending(a.max_frame_ms, b.max_frame_ms),
                                         descending(a.duration_ms, b.duration_ms),
                                         ascending(a.start_ms, b.start_ms)});
                   });
  // The cut comes after the sort, so the least severe windows go; ranks then start at 1.
  if (windows.size() > kMaxLongFrameRecords) windows.resize(kMaxLongFrameRecords);
  for (std::size_t i = 0; i < windows.size(); ++i) windows[i].rank = i + 1;
}

std::vector<LongFrameEntry> longest_frames(std::span<const FrameTimelinePoint> timeline,
                                           const FramePlacer& placer, double boundary) {
  std::vector<FrameTimelinePoint> sorted(timeline.begin(), timeline.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FrameTimelinePoint& a, const FrameTimelinePoint& b) {
                     return comes_first({descending(a.frame_ms, b.frame_ms), a.qpc <=> b.qpc});
                   });
  std::vector<LongFrameEntry> entries;
  for (std::size_t i = 0; i < sorted.size() && i < kMaxLongFrameRecords; ++i) {
    const LongFrame frame = placer.place(sorted[i]);
    // The boundary flag is needed because a quiet capture still fills this list with its longest
    // frames.
    entries.push_back({i + 1, frame.frame_ms, frame.frame_ms > boundary, frame.start_ms,
                       frame.context_start_ms, frame.context_end_ms});
  }
  return entries;
}

}  // namespace

Result<LongFrameWindowSet> build_long_frame_windows(std::span<const FrameTimelinePoint> timeline,
                                                    const Stats& stats,
                                                    std::uint64_t qpc_frequency_hz) {
  if (timeline.empty()) return fail("长帧时间线没有有效帧");
  if (qpc_frequency_hz == 0) return fail("QPC 频率无效，无法建立长帧时间窗");

  LongFrameWindowSet set;
  // Uses the smallest reading, not the first, so the frames need not arrive in time order. The
  // empty check above ensures that there is one.
  set.frame_origin_qpc = std::ranges::min_element(timeline, {}, &FrameTimelinePoint::qpc)->qpc;
  set.boundary_ms = long_frame_boundary(stats);
  const FramePlacer placer{set.frame_origin_qpc, static_cast<double>(qpc_frequency_hz)};

  std::vector<LongFrame> long_frames;
  for (const FrameTimelinePoint& point : timeline) {
    // A frame exactly at the boundary is not a candidate.
    if (point.frame_ms > set.boundary_ms) long_frames.push_back(placer.place(point));
  }
  set.candidate_count = long_frames.size();

  set.incidents = cluster(std::move(long_frames));
  // Read before rank cuts the list, so it can exceed the number of windows kept.
  set.incident_count = set.incidents.size();
  rank(set.incidents);
  set.windows = longest_frames(timeline, placer, set.boundary_ms);
  return set;
}

std::string describe_long_frame_findings(const SlowestFrameMetrics& slowest,
                                         std::uint64_t incident_count) {
  // The negation sends a NaN frame time into this branch too.
  if (!(slowest.frame_ms >= kObviousLongFrameMs)) {
    if (incident_count != 0) {
      return "已发现 " + std::to_string(incident_count) + " 次相对异常事件；未出现 ≥50 ms 明显长帧";
    }
    return "本轮未发现统计异常事件或 ≥50 ms 明显长帧";
  }
  const auto& cpu_busy = slowest.cpu_busy_ms;
  const auto& cpu_wait = slowest.cpu_wait_ms;
  const auto& gpu_busy = slowest.gpu_busy_ms;
  const auto& gpu_wait = slowest.gpu_wait_ms;
  const auto& display = slowest.display_latency_ms;
  // The first match wins: CPU wait, then GPU, then display. The factor asks for a clear lead:
  // against 10 ms busy, a wait of 12.5 does not match and 13 does. The 1 ms floor keeps tiny
  // values from deciding.
  if (cpu_busy && cpu_wait && *cpu_wait > 1.0 && *cpu_wait > 1.25 * *cpu_busy)
    return "CPU 等待相关";
  if (gpu_busy && gpu_wait) {
    if (*gpu_busy > 1.0 && *gpu_busy > 1.25 * *gpu_wait) return "GPU 工作相关";
    if (*gpu_wait > 1.25 * *gpu_busy && *gpu_wait > 1.0) return "GPU 等待相关";
  }
  // The display latency must exceed half the frame: for an 80 ms frame, 40 does not match and 41
  // does.
  if (display && *display > 0.5 * slowest.frame_ms) return "显示链路相关";
  if (!display && !cpu_busy && !slowest.gpu_time_ms) return "未获得可用阶段指标";
  return "阶段数据不足以确定方向";
}

json::Value encode_long_frame_window(const LongFrameWindow& window) {
  return with_sorted_keys(json::encode(window));
}

json::Value encode_long_frame_entry(const LongFrameEntry& entry) {
  return with_sorted_keys(json::encode(entry));
}

}  // namespace kova::measure
