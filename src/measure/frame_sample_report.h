#pragma once
// The result of one frame sampling of a running game: who was measured, for how long,
// and the frame-time figures of the official capture. Stored by other subsystems and
// exchanged between processes, so its keys and types are a format.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/record.h"
#include "json/value.h"

namespace kova::measure {

struct CaptureFrameStats;

inline constexpr const char* kFrameSampleMetricSource = "PresentMon 官方 Headless ETW · MsBetweenPresents";
// The console waits this long before it records (its "--delay 1").
inline constexpr std::uint64_t kFrameSampleWarmupMs = 1000;
inline constexpr std::uint64_t kMinimumFrameSamples = 30;

struct FrameSampleReport {
  std::string game_id;
  std::string game_name;
  std::uint32_t pid = 0;
  std::uint8_t requested_seconds = 0;
  std::uint64_t warmup_ms = kFrameSampleWarmupMs;
  std::uint64_t sample_count = 0;
  double median_frame_ms = 0;
  double iqr_frame_ms = 0;
  double p99_frame_ms = 0;
  double p999_frame_ms = 0;
  double max_frame_ms = 0;
  double median_fps = 0;
  double fps_1pct_low = 0;
  double fps_01pct_low = 0;
  std::string metric_source = kFrameSampleMetricSource;

  bool operator==(const FrameSampleReport&) const = default;

  static auto json_record() {
    using namespace json;
    using R = FrameSampleReport;
    return record<R>("FrameSampleReport", field("game_id", &R::game_id), field("game_name", &R::game_name),
                     field("pid", &R::pid), field("requested_seconds", &R::requested_seconds),
                     field("warmup_ms", &R::warmup_ms), field("sample_count", &R::sample_count),
                     field("median_frame_ms", &R::median_frame_ms), field("iqr_frame_ms", &R::iqr_frame_ms),
                     field("p99_frame_ms", &R::p99_frame_ms), field("p999_frame_ms", &R::p999_frame_ms),
                     field("max_frame_ms", &R::max_frame_ms), field("median_fps", &R::median_fps),
                     field("fps_1pct_low", &R::fps_1pct_low), field("fps_01pct_low", &R::fps_01pct_low),
                     field("metric_source", &R::metric_source));
  }
};

// Too few frames void the sample: no report is built.
Result<FrameSampleReport> build_frame_sample_report(std::string game_id, std::string game_name, std::uint32_t pid,
                                                    std::uint8_t requested_seconds, CaptureFrameStats stats);

// The report as a generic value (its keys then write in byte order).
json::Value encode_frame_sample_report(const FrameSampleReport& report);
// Text with the keys in the record's order.
std::string write_frame_sample_report_compact(const FrameSampleReport& report);
std::string write_frame_sample_report_pretty(const FrameSampleReport& report);
// Readers: an object with all fifteen keys (others ignored, none twice) or an array
// of the fifteen values in the record's order.
Result<FrameSampleReport> decode_frame_sample_report(const json::Value& value);
Result<FrameSampleReport> deserialize_frame_sample_report(std::string_view text);

}  // namespace kova::measure
