/*
 * Combines a system trace with the long-frame windows into one report of interrupts, thread
 * scheduling, file I/O and tool activity. The trace must first pass three gates in order: no lost
 * events, a clock shared with the frames, and a positive duration. After that the capture-wide
 * interrupt rates are computed, the scheduling, activity and file sections are filled by their own
 * helpers, and one interrupt row per window is measured against those rates. A failed gate ends
 * the work early with a report whose sections are marked unavailable.
 */
#include "measure/longframe/system_correlation.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "measure/longframe/frame_clock.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/sorted_json.h"
#include "measure/trace/long_frame_system_trace.h"

namespace kova::measure {
namespace {

std::string lost_events_text(std::uint32_t lost, std::string_view what) {
  return "系统事件跟踪丢失 " + std::to_string(lost) + " 个事件，" + std::string(what);
}

// Keeps the lost count as the one nonzero number, and repeats it in the scheduler, disk and
// top-level reasons so that each can be read alone.
SystemCorrelationReport voided_by_lost_events(std::uint32_t lost) {
  SystemCorrelationReport report;
  report.status = kInsufficientEvidence;
  report.events_lost = lost;
  report.scheduler_correlation =
      scheduler_unavailable(lost_events_text(lost, "CPU 调度关联已作废"));
  report.disk_io_correlation = disk_io_unavailable(lost_events_text(lost, "文件 I/O 关联已作废"));
  report.tool_activity_correlation = {kToolActivityVoidedStatus, 0, {}};
  report.unavailable_reasons = {lost_events_text(lost, "关联结果已作废")};
  return report;
}

// Both timelines count the machine's one performance counter only when their
// frequencies agree; a zero frequency counts nothing at all.
bool shares_frame_clock(const LongFrameTraceResult& trace, std::uint64_t origin,
                        std::uint64_t frequency) {
  // The sign test comes before the cast, since a negative trace frequency would otherwise become a
  // huge unsigned value.
  return origin != 0 && frequency != 0 && trace.qpc_frequency_hz > 0 &&
         static_cast<std::uint64_t>(trace.qpc_frequency_hz) == frequency;
}

double capture_duration_ms(const LongFrameTraceResult& trace, std::uint64_t frequency) {
  // Wrapping subtraction read as signed: a stop before the start is no duration.
  const auto ticks = static_cast<std::int64_t>(static_cast<std::uint64_t>(trace.end_qpc) -
                                               static_cast<std::uint64_t>(trace.start_qpc));
  return static_cast<double>(ticks < 1 ? 0 : ticks) * 1000.0 / static_cast<double>(frequency);
}

// The larger total wins; equal totals keep the driver seen first.
std::optional<std::string> top_driver_of(
    const std::vector<std::pair<std::string, double>>& totals) {
  // The strict comparison is what settles ties: for totals A 40, B 55, C 55 the result is B. An
  // empty list gives no driver, while a lone driver with a total of 0 is still returned.
  const std::pair<std::string, double>* top = nullptr;
  for (const auto& entry : totals) {
    if (!top || entry.second > top->second) top = &entry;
  }
  if (!top) return std::nullopt;
  return top->first;
}

std::optional<double> ratio_to(double rate, double baseline) {
  if (baseline > 0) return rate / baseline;
  return std::nullopt;
}

}  // namespace

// Interrupts are placed by their single time stamp, and an event inside the range adds its whole
// duration, with no clipping at the edges. Where the context ranges of two windows overlap, the
// same event counts in both rows.
InterruptIncidentCorrelation build_interrupt_incidents(std::span<const InterruptEvent> interrupts,
                                                       std::uint64_t frame_origin_qpc,
                                                       std::uint64_t frame_qpc_frequency_hz,
                                                       double baseline_dpc_per_second,
                                                       double baseline_isr_per_second,
                                                       const LongFrameWindow& window) {
  InterruptIncidentCorrelation row;
  std::vector<std::pair<std::string, double>> driver_totals;
  // Maps a driver name to its position in driver_totals, which keeps first-seen order for the tie
  // rule of top_driver_of. The keys view the events' names and not the copies in driver_totals,
  // because those strings can move when the vector grows.
  std::unordered_map<std::string_view, std::size_t> driver_index;
  driver_totals.reserve(16);
  for (const InterruptEvent& event : interrupts) {
    const double at = qpc_to_frame_ms(event.qpc, frame_origin_qpc, frame_qpc_frequency_hz);
    if (at < window.context_start_ms || at > window.context_end_ms) continue;
    // The size before the insertion is the index the new entry will get: the third distinct driver
    // is mapped to 2 and then appended at position 2. For a known driver try_emplace changes
    // nothing and returns the existing slot. DPC and ISR time share one total per driver.
    auto [slot, added] = driver_index.try_emplace(event.driver, driver_totals.size());
    if (added) driver_totals.emplace_back(event.driver, 0.0);
    driver_totals[slot->second].second += event.duration_us;
    if (event.is_isr) {
      ++row.isr_count;
      row.isr_total_us += event.duration_us;
      row.max_isr_us = std::max(row.max_isr_us, event.duration_us);
    } else {
      ++row.dpc_count;
      row.dpc_total_us += event.duration_us;
      row.max_dpc_us = std::max(row.max_dpc_us, event.duration_us);
    }
  }
  row.incident_rank = window.rank;
  row.context_duration_ms = window.context_end_ms - window.context_start_ms;
  // An empty range leaves the rates at 0 and the ratios unset. Otherwise 30 DPCs in 150 ms are 200
  // per second, and against a baseline of 100 the ratio is 2.
  if (row.context_duration_ms > 0) {
    row.dpc_per_second = static_cast<double>(row.dpc_count) * 1000.0 / row.context_duration_ms;
    row.isr_per_second = static_cast<double>(row.isr_count) * 1000.0 / row.context_duration_ms;
    row.dpc_density_ratio = ratio_to(row.dpc_per_second, baseline_dpc_per_second);
    row.isr_density_ratio = ratio_to(row.isr_per_second, baseline_isr_per_second);
  }
  row.top_driver = top_driver_of(driver_totals);
  return row;
}

games::ToolActivityReport runtime_activity_report(const games::ActivityTimeline& activity,
                                                  std::int64_t start_qpc, std::int64_t end_qpc,
                                                  std::uint64_t frame_origin_qpc,
                                                  std::uint64_t frame_qpc_frequency_hz,
                                                  std::span<const LongFrameWindow> windows) {
  std::vector<games::ActivityIncident> incidents;
  incidents.reserve(windows.size());
  // The context range is handed over, not the window's own start and end, so activity is matched
  // over the same range as the interrupts.
  for (const LongFrameWindow& window : windows)
    incidents.push_back({window.rank, window.context_start_ms, window.context_end_ms});
  const games::CaptureWindow capture{
      start_qpc, end_qpc, static_cast<std::int64_t>(frame_origin_qpc), frame_qpc_frequency_hz};
  return activity.report(capture, incidents);
}

// The specific reason goes only to the top level; the scheduler and disk sections get the general
// missing-timeline text. Unlike the lost-events form, events_lost stays 0 here.
SystemCorrelationReport system_timeline_unavailable(std::string reason) {
  SystemCorrelationReport report;
  report.status = kInsufficientEvidence;
  report.scheduler_correlation = scheduler_unavailable(kSystemTimelineMissing);
  report.disk_io_correlation = disk_io_unavailable(kSystemTimelineMissing);
  report.tool_activity_correlation = {kInsufficientEvidence, 0, {}};
  report.unavailable_reasons = {std::move(reason)};
  return report;
}

SystemCorrelationReport correlate_system_events(const LongFrameTraceResult& trace,
                                                std::uint64_t frame_origin_qpc,
                                                std::uint64_t frame_qpc_frequency_hz,
                                                std::span<const LongFrameWindow> windows,
                                                const CorrelationProcess& process) {
  // Lost events are tested first, so their reason wins when several problems occur together. The
  // clock test must precede the duration, which divides by the frequency it has shown to be
  // nonzero.
  if (trace.events_lost != 0) return voided_by_lost_events(trace.events_lost);
  if (!shares_frame_clock(trace, frame_origin_qpc, frame_qpc_frequency_hz))
    return system_timeline_unavailable(kQpcNotAlignedReason);
  const double duration_ms = capture_duration_ms(trace, frame_qpc_frequency_hz);
  if (!(duration_ms > 0)) return system_timeline_unavailable(kCaptureDurationInvalidReason);

  SystemCorrelationReport report;
  report.capture_duration_ms = duration_ms;
  // The conditional selects one of the two counters itself, not a copy, so the increment lands in
  // the report.
  for (const InterruptEvent& event : trace.interrupts)
    ++(event.is_isr ? report.total_isr_events : report.total_dpc_events);
  report.baseline_dpc_per_second =
      static_cast<double>(report.total_dpc_events) * 1000.0 / duration_ms;
  report.baseline_isr_per_second =
      static_cast<double>(report.total_isr_events) * 1000.0 / duration_ms;

  // The trace holds either a timeline or a text saying why there is none, and that text becomes
  // the section's reason. A missing scheduler or file section does not void the interrupt figures.
  if (const auto* timeline = std::get_if<CpuSchedulingTimeline>(&trace.cpu_timeline))
    report.scheduler_correlation = cpu_scheduling_timeline(*timeline, duration_ms, frame_origin_qpc,
                                                           frame_qpc_frequency_hz, windows);
  else
    report.scheduler_correlation = scheduler_unavailable(std::get<std::string>(trace.cpu_timeline));
  report.tool_activity_correlation =
      runtime_activity_report(process.activity, trace.start_qpc, trace.end_qpc, frame_origin_qpc,
                              frame_qpc_frequency_hz, windows);
  if (const auto* timeline = std::get_if<FileIoTimeline>(&trace.file_io))
    report.disk_io_correlation = file_io_timeline(
        *timeline, frame_origin_qpc, frame_qpc_frequency_hz, duration_ms, windows, process.own_pid);
  else
    report.disk_io_correlation = disk_io_unavailable(std::get<std::string>(trace.file_io));

  report.incident_correlations.reserve(windows.size());
  // Needs the two baselines set above. Every window scans the full interrupt list again, so the
  // cost grows with windows times events.
  for (const LongFrameWindow& window : windows)
    report.incident_correlations.push_back(build_interrupt_incidents(
        trace.interrupts, frame_origin_qpc, frame_qpc_frequency_hz, report.baseline_dpc_per_second,
        report.baseline_isr_per_second, window));
  // This status speaks for the interrupt part only; the scheduler and disk sections carry their
  // own and may be unavailable at the same time.
  report.status = kSystemTimelineAvailable;
  return report;
}

json::Value encode_system_correlation(const SystemCorrelationReport& report) {
  return with_sorted_keys(json::encode(report));
}

}  // namespace kova::measure
