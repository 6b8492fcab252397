#pragma once
// Frame statistics of one capture file the official console wrote (its v1 metrics
// CSV): frame times, GPU busy and render-to-present latencies, and frame rates.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "measure/stats.h"

namespace kova::platform {
class FileSystem;
}

namespace kova::measure {

inline constexpr double kFrameTimeThresholdMs = 33.33;
inline constexpr double kGpuBusyThresholdMs = 33.33;
inline constexpr double kRenderLatencyThresholdMs = 16.67;

struct CaptureFrameStats {
  std::string application;
  Stats frame_time;
  std::optional<Stats> gpu_busy;
  std::optional<Stats> render_present_latency;
  double mean_fps = 0;
  double fps_1pct_low = 0;
  double fps_01pct_low = 0;
  std::uint64_t frame_count = 0;
};

// A value of no frames: the file has no MsBetweenPresents column or no usable value.
using CaptureOutcome = std::optional<CaptureFrameStats>;

// Reads the file only. Fails when it cannot be read ("Failed to read {path}: ...")
// or holds no line ("Empty CSV").
Result<CaptureOutcome> compute_capture_frame_stats(platform::FileSystem& files, const std::string& path);
// The same from the file's text.
Result<CaptureOutcome> capture_frame_stats_of_text(std::string_view text);

// The console's CSV without the UTF-8 byte-order mark the 2.x console writes first: a
// mark is how the file was encoded, not part of its first column's name.
std::string_view without_byte_order_mark(std::string_view text);
// A CSV number: decimal or exponent form with an optional sign, or inf, infinity
// and nan in any case; the whole field must be the number.
std::optional<double> parse_csv_number(std::string_view field);

}  // namespace kova::measure
