#pragma once
// The long frames of a frame timeline: a statistical boundary, the frames above it
// clustered into at most five ranked windows with 50 ms of context on either side,
// and the five longest frames whatever the boundary. Every time in a set is in
// milliseconds after the timeline's smallest time stamp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "json/value.h"

namespace kova::measure {

struct Stats;

inline constexpr double kLongFrameContextMs = 50.0;
inline constexpr double kObviousLongFrameMs = 50.0;
inline constexpr std::size_t kMaxLongFrameRecords = 5;

// One frame of the timeline, in file order.
struct FrameTimelinePoint {
  std::uint64_t qpc = 0;
  double frame_ms = 0;
};

struct LongFrameWindow {
  std::uint64_t rank = 0;
  std::uint64_t frame_count = 0;
  double start_ms = 0;
  double end_ms = 0;
  double duration_ms = 0;
  double context_start_ms = 0;
  double context_end_ms = 0;
  double max_frame_ms = 0;
  double total_frame_time_ms = 0;
  bool contains_obvious_long_frame = false;

  bool operator==(const LongFrameWindow&) const = default;
  static auto json_record() {
    using namespace json;
    using W = LongFrameWindow;
    return record<W>(
        "LongFrameWindow", field("rank", &W::rank), field("frame_count", &W::frame_count),
        field("start_ms", &W::start_ms), field("end_ms", &W::end_ms),
        field("duration_ms", &W::duration_ms), field("context_start_ms", &W::context_start_ms),
        field("context_end_ms", &W::context_end_ms), field("max_frame_ms", &W::max_frame_ms),
        field("total_frame_time_ms", &W::total_frame_time_ms),
        field("contains_obvious_long_frame", &W::contains_obvious_long_frame));
  }
};

struct LongFrameEntry {
  std::uint64_t rank = 0;
  double frame_ms = 0;
  bool above_boundary = false;
  double relative_start_ms = 0;
  double context_start_ms = 0;
  double context_end_ms = 0;

  bool operator==(const LongFrameEntry&) const = default;
  static auto json_record() {
    using namespace json;
    using E = LongFrameEntry;
    return record<E>("LongFrameEntry", field("rank", &E::rank), field("frame_ms", &E::frame_ms),
                     field("above_boundary", &E::above_boundary),
                     field("relative_start_ms", &E::relative_start_ms),
                     field("context_start_ms", &E::context_start_ms),
                     field("context_end_ms", &E::context_end_ms));
  }
};

struct LongFrameWindowSet {
  std::vector<LongFrameWindow> incidents;  // ranked, at most five
  std::vector<LongFrameEntry> windows;     // the five longest frames
  std::uint64_t frame_origin_qpc = 0;
  double boundary_ms = 0;
  std::uint64_t candidate_count = 0;  // frames strictly above the boundary
  std::uint64_t incident_count = 0;   // windows formed before the cut to five
};

// Reads only p99, p75 and iqr of `stats`. Fails on an empty timeline or a zero
// frequency.
Result<LongFrameWindowSet> build_long_frame_windows(std::span<const FrameTimelinePoint> timeline,
                                                    const Stats& stats,
                                                    std::uint64_t qpc_frequency_hz);

// The slowest frame of a capture with the stage metrics the capture had, in ms.
struct SlowestFrameMetrics {
  double frame_ms = 0;
  std::optional<double> cpu_busy_ms;
  std::optional<double> cpu_wait_ms;
  std::optional<double> gpu_busy_ms;
  std::optional<double> gpu_wait_ms;
  std::optional<double> gpu_time_ms;
  std::optional<double> display_latency_ms;
};

// One line on the direction of the slowest frame's cause.
std::string describe_long_frame_findings(const SlowestFrameMetrics& slowest,
                                         std::uint64_t incident_count);

// Generic JSON values (keys written in byte order) for a report that carries them.
json::Value encode_long_frame_window(const LongFrameWindow& window);
json::Value encode_long_frame_entry(const LongFrameEntry& entry);

}  // namespace kova::measure
