#pragma once
// The end-to-end check of the official capture chain on this machine: a copy of the
// executable presents a known 120 frames per second in a tiny Direct3D 11 window,
// the official console captures that process for 5 s as a game capture would, and
// what it saw is held against what was presented.
#include <stop_token>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "measure/capture_frame_stats.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

inline constexpr const char* kProbeSwitch = "--presentmon-d3d-probe";
inline constexpr double kConformanceTargetFps = 120.0;
inline constexpr std::uint8_t kConformanceCaptureSeconds = 5;
inline constexpr std::uint64_t kConformanceExpectedFrames = 600;
// Half and 1.9 times the 8.333 ms frame of the target rate, both included.
inline constexpr double kConformanceMedianMinMs = 4.166666666666667;
inline constexpr double kConformanceMedianMaxMs = 15.833333333333334;
inline constexpr double kConformanceRatioMin = 0.45;
inline constexpr double kConformanceRatioMax = 1.55;

struct ConformanceReport {
  bool supported = false;
  std::uint32_t probe_pid = 0;
  double target_fps = kConformanceTargetFps;
  std::uint8_t capture_seconds = kConformanceCaptureSeconds;
  std::uint64_t expected_frames = kConformanceExpectedFrames;
  std::uint64_t sample_count = 0;
  double sample_ratio = 0;
  double median_frame_ms = 0;
  double median_fps = 0;
  std::string metric_source;
  bool process_cleaned_up = false;
  std::string provider;
  bool official_etw_passed = false;
  std::string official_etw_status;
  std::string message;

  static auto json_record() {
    using namespace json;
    using R = ConformanceReport;
    return record<R>("ConformanceReport", field("supported", &R::supported), field("probe_pid", &R::probe_pid),
                     field("target_fps", &R::target_fps), field("capture_seconds", &R::capture_seconds),
                     field("expected_frames", &R::expected_frames), field("sample_count", &R::sample_count),
                     field("sample_ratio", &R::sample_ratio), field("median_frame_ms", &R::median_frame_ms),
                     field("median_fps", &R::median_fps), field("metric_source", &R::metric_source),
                     field("process_cleaned_up", &R::process_cleaned_up), field("provider", &R::provider),
                     field("official_etw_passed", &R::official_etw_passed),
                     field("official_etw_status", &R::official_etw_status), field("message", &R::message));
  }
};

// A check whose console was ended because the application is closing.
inline constexpr const char* kConformanceEndedAtExit = "应用正在退出，PresentMon 自检已结束";

// A report whenever the probe started and the capture folder exists, passed or not;
// a message before that, and once `ending` ended the console.
Result<ConformanceReport> run_presentmon_conformance(platform::Platform& platform, const std::stop_token& ending);

// The verdict on one capture of the probe: its statistics, no frames, or the reason
// the capture gave none.
ConformanceReport judge_conformance(std::uint32_t probe_pid, bool process_cleaned_up,
                                    const Result<CaptureOutcome>& capture);

// The console's command line for the probe's capture.
std::vector<std::string> conformance_capture_arguments(std::uint32_t probe_pid, const std::string& capture_file);

}  // namespace kova::measure
