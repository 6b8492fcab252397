#include "measure/longframe/disk_io_correlation.h"

#include "measure/longframe/long_frame_windows.h"
#include "measure/sorted_json.h"
#include "measure/trace/file_io_timeline.h"

namespace kova::measure {

DiskIoCorrelationReport file_io_timeline(const FileIoTimeline& timeline, std::uint64_t frame_origin_qpc,
                                         std::uint64_t qpc_frequency_hz, double capture_duration_ms,
                                         std::span<const LongFrameWindow> windows, std::uint32_t own_pid) {
  (void)timeline;
  (void)frame_origin_qpc;
  (void)qpc_frequency_hz;
  (void)capture_duration_ms;
  (void)windows;
  (void)own_pid;
  return {};
}

DiskIoIncidentCorrelation align_file_io_to_frames(const FileIoTimeline& timeline, std::uint64_t frame_origin_qpc,
                                                  std::uint64_t qpc_frequency_hz, double baseline_bytes_per_second,
                                                  std::uint32_t own_pid, const LongFrameWindow& window) {
  (void)timeline;
  (void)frame_origin_qpc;
  (void)qpc_frequency_hz;
  (void)baseline_bytes_per_second;
  (void)own_pid;
  (void)window;
  return {};
}

DiskIoCorrelationReport disk_io_unavailable(std::string reason) {
  DiskIoCorrelationReport report;
  report.status = "证据不足";
  report.unavailable_reasons.push_back(std::move(reason));
  return report;
}

json::Value encode_disk_io_correlation(const DiskIoCorrelationReport& report) {
  return with_sorted_keys(json::encode(report));
}

}  // namespace kova::measure
