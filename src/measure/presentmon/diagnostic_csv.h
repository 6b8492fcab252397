#pragma once
// The CSV the official console writes offline for the long-frame diagnostic: its
// frame times and CPUStartQPC stamps become the frame statistics, the frame
// timeline on the performance counter and its long-frame windows, and the slowest
// frame's stage metrics. The result is the part of the diagnostic report the parse
// knows; the run fills the rest.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kova::platform {
struct Platform;
class PerformanceTiming;
}  // namespace kova::platform

namespace kova::measure {

struct LongFrameDiagnosticReport;

inline constexpr std::size_t kStageMetricCount = 7;
inline constexpr std::size_t kMinDiagnosticFrames = 30;
inline constexpr double kMinDiagnosticFrameMs = 0.001;
inline constexpr double kMaxDiagnosticFrameMs = 5000.0;

// A stage metric of the console's v2 columns: the column names that carry it (the
// first looked for first) and the label that reports its availability.
struct StageMetric {
  std::array<const char*, 2> columns;
  const char* label;
};
// In report order: CPU busy, CPU wait, GPU busy, GPU wait, GPU time, GPU latency,
// display latency, then the present mode (one column).
extern const std::array<StageMetric, kStageMetricCount + 1> kStageMetrics;

struct DiagnosticFrameRow {
  std::array<std::optional<double>, kStageMetricCount> stages;
  std::optional<std::string> present_mode;
  std::uint64_t cpu_start_qpc = 0;
  double frame_ms = 0;
};

Result<LongFrameDiagnosticReport> parse_diagnostic_csv(platform::Platform& platform,
                                                       const std::string& path);

// The metric's value in one row: its first column found among the headers (compared
// without regard to ASCII case), trimmed and read as a finite, non-negative number.
std::optional<double> read_stage_metric(std::span<const std::string_view> fields,
                                        std::span<const std::string_view> headers,
                                        const std::array<const char*, 2>& column_names);

// QueryPerformanceFrequency, positive.
Result<std::uint64_t> query_qpc_frequency(platform::PerformanceTiming& timing);

}  // namespace kova::measure
