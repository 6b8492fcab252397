#pragma once
// The result of one long-frame diagnostic: who and what was captured, the frame
// statistics and long-frame windows of the offline parse, the stage metrics of the
// slowest frame, the correlation with system events and the candidate causes. It
// always travels as a generic JSON value, so every object of it, nested ones too,
// writes its keys in byte order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "measure/longframe/candidate_classification.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/longframe/system_correlation.h"

namespace kova::measure {

inline constexpr const char* kDiagnosticCaptureProfile = "官方 ETL 离线诊断";
inline constexpr const char* kDiagnosticEvidenceNote =
    "本轮先由 PresentMon Shared Service 记录短时 ETL，再由官方 Console 离线解析目标 "
    "PID；相对异常帧按 max(p99, Q3 + "
    "3×IQR) 选择并只保留最严重的 5 个前后 50 ms 时间窗。系统侧同步关联 DPC/ISR 与目标游戏线程的 "
    "Ready-Wait；窗口倍率只用于发现同步抬升，不代表已经确定元凶。";

struct LongFrameDiagnosticReport {
  std::string game_id;
  std::string game_name;
  std::uint32_t pid = 0;
  std::uint8_t requested_seconds = 0;
  std::uint64_t capture_elapsed_ms = 0;
  std::optional<double> sidecar_cpu_ms;
  std::optional<double> sidecar_peak_working_set_mb;
  std::vector<std::string> available_metrics;
  std::vector<std::string> unavailable_metrics;
  bool cleanup_completed = true;
  std::uint64_t residual_csv_files = 0;
  std::uint64_t stale_files_removed = 0;
  std::string capture_profile = kDiagnosticCaptureProfile;
  std::uint8_t automatic_retry_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t timeline_sample_count = 0;
  std::uint64_t qpc_frequency_hz = 0;
  double long_frame_boundary_ms = 0;
  std::uint64_t long_frame_candidate_count = 0;
  std::uint64_t long_frame_incident_count = 0;
  std::vector<LongFrameWindow> long_frame_incidents;
  std::vector<LongFrameEntry> long_frame_windows;
  double median_frame_ms = 0;
  double p99_frame_ms = 0;
  double p999_frame_ms = 0;
  double max_frame_ms = 0;
  std::optional<double> cpu_busy_ms;
  std::optional<double> cpu_wait_ms;
  std::optional<double> gpu_busy_ms;
  std::optional<double> gpu_wait_ms;
  std::optional<double> gpu_time_ms;
  std::optional<double> gpu_latency_ms;
  std::optional<double> display_latency_ms;
  std::optional<std::string> present_mode;
  std::string attribution;
  std::string evidence_note = kDiagnosticEvidenceNote;
  SystemCorrelationReport system_correlation;
  CandidateClassificationReport candidate_classification;
  // The frame timeline's origin tick, handed to the correlation; never written.
  std::uint64_t frame_origin_qpc = 0;

  static auto json_record() {
    using namespace json;
    using R = LongFrameDiagnosticReport;
    return record<R>(
        "LongFrameDiagnosticReport", field("game_id", &R::game_id),
        field("game_name", &R::game_name), field("pid", &R::pid),
        field("requested_seconds", &R::requested_seconds),
        field("capture_elapsed_ms", &R::capture_elapsed_ms),
        optional_field("sidecar_cpu_ms", &R::sidecar_cpu_ms),
        optional_field("sidecar_peak_working_set_mb", &R::sidecar_peak_working_set_mb),
        field("available_metrics", &R::available_metrics),
        field("unavailable_metrics", &R::unavailable_metrics),
        field("cleanup_completed", &R::cleanup_completed),
        field("residual_csv_files", &R::residual_csv_files),
        field("stale_files_removed", &R::stale_files_removed),
        field("capture_profile", &R::capture_profile),
        field("automatic_retry_count", &R::automatic_retry_count),
        field("sample_count", &R::sample_count),
        field("timeline_sample_count", &R::timeline_sample_count),
        field("qpc_frequency_hz", &R::qpc_frequency_hz),
        field("long_frame_boundary_ms", &R::long_frame_boundary_ms),
        field("long_frame_candidate_count", &R::long_frame_candidate_count),
        field("long_frame_incident_count", &R::long_frame_incident_count),
        field("long_frame_incidents", &R::long_frame_incidents),
        field("long_frame_windows", &R::long_frame_windows),
        field("median_frame_ms", &R::median_frame_ms), field("p99_frame_ms", &R::p99_frame_ms),
        field("p999_frame_ms", &R::p999_frame_ms), field("max_frame_ms", &R::max_frame_ms),
        optional_field("cpu_busy_ms", &R::cpu_busy_ms),
        optional_field("cpu_wait_ms", &R::cpu_wait_ms),
        optional_field("gpu_busy_ms", &R::gpu_busy_ms),
        optional_field("gpu_wait_ms", &R::gpu_wait_ms),
        optional_field("gpu_time_ms", &R::gpu_time_ms),
        optional_field("gpu_latency_ms", &R::gpu_latency_ms),
        optional_field("display_latency_ms", &R::display_latency_ms),
        optional_field("present_mode", &R::present_mode), field("attribution", &R::attribution),
        field("evidence_note", &R::evidence_note),
        field("system_correlation", &R::system_correlation),
        field("candidate_classification", &R::candidate_classification));
  }
};

// The report as a generic JSON value (keys in byte order at every level, a
// non-finite float and an absent value null). The sidecar sends it as its "report".
json::Value serialize_diagnostic_result(const LongFrameDiagnosticReport& report);

// Where the sidecar's capture sat on the machine's one performance counter, sent
// beside the report so the desktop can match its own policy writes to the windows.
struct DiagnosticAlignment {
  std::int64_t trace_start_qpc = 0;
  std::int64_t trace_end_qpc = 0;
  std::uint64_t frame_origin_qpc = 0;
  std::uint64_t qpc_frequency_hz = 0;

  bool operator==(const DiagnosticAlignment&) const = default;
  static auto json_record() {
    using namespace json;
    using A = DiagnosticAlignment;
    return record<A>("DiagnosticAlignment", field("trace_start_qpc", &A::trace_start_qpc),
                     field("trace_end_qpc", &A::trace_end_qpc),
                     field("frame_origin_qpc", &A::frame_origin_qpc),
                     field("qpc_frequency_hz", &A::qpc_frequency_hz));
  }
};

}  // namespace kova::measure
