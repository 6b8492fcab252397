#include "measure/longframe/scheduler_correlation.h"

#include "measure/longframe/long_frame_windows.h"
#include "measure/sorted_json.h"
#include "measure/trace/cpu_scheduling.h"

namespace kova::measure {

SchedulerCorrelationReport cpu_scheduling_timeline(const CpuSchedulingTimeline& timeline, double capture_duration_ms,
                                                   std::uint64_t frame_origin_qpc, std::uint64_t qpc_frequency_hz,
                                                   std::span<const LongFrameWindow> windows) {
  (void)timeline;
  (void)capture_duration_ms;
  (void)frame_origin_qpc;
  (void)qpc_frequency_hz;
  (void)windows;
  return {};
}

SchedulerIncidentCorrelation summarize_ready_wait(const CpuSchedulingTimeline& timeline,
                                                  std::uint64_t frame_origin_qpc, std::uint64_t qpc_frequency_hz,
                                                  double baseline_ready_wait_ms_per_second,
                                                  const LongFrameWindow& window) {
  (void)timeline;
  (void)frame_origin_qpc;
  (void)qpc_frequency_hz;
  (void)baseline_ready_wait_ms_per_second;
  (void)window;
  return {};
}

SchedulerCorrelationReport scheduler_unavailable(std::string reason) {
  SchedulerCorrelationReport report;
  report.status = "证据不足";
  report.unavailable_reasons.push_back(std::move(reason));
  return report;
}

json::Value encode_scheduler_correlation(const SchedulerCorrelationReport& report) {
  return with_sorted_keys(json::encode(report));
}

}  // namespace kova::measure
