/*
 * Turns a scheduling timeline into a report that compares thread ready time near long frames with
 * the capture's average. The whole-capture pass runs first, because its per-second baseline is the
 * divisor for the ratio in each window row. Rows are then built one window at a time, by clipping
 * intervals to the window's context range on the frame clock. When the inputs cannot support a
 * baseline, the result is a report that carries only a status and a reason.
 */
#include "measure/longframe/scheduler_correlation.h"

#include <algorithm>
#include <unordered_set>

#include "measure/longframe/evidence.h"
#include "measure/longframe/frame_clock.h"
#include "measure/longframe/long_frame_windows.h"
#include "measure/sorted_json.h"
#include "measure/trace/cpu_scheduling.h"

namespace kova::measure {
namespace {

// The part of [s, e] inside [a, b]; not positive when they only touch or miss.
double overlap_ms(double a, double b, double s, double e) {
  return std::min(b, e) - std::max(a, s);
}

// The subtraction wraps as unsigned and is then read as signed, so extreme stamps cause no signed
// overflow and an interval that ends before it starts counts as 0. With a frequency of 10,000,000,
// 25,000 ticks give 2.5 ms. The frequency must not be zero; the caller checks that first.
double interval_ms(const SchedulingInterval& interval, double frequency) {
  const auto ticks = static_cast<std::int64_t>(static_cast<std::uint64_t>(interval.end_qpc) -
                                               static_cast<std::uint64_t>(interval.start_qpc));
  return ticks > 0 ? static_cast<double>(ticks) * 1000.0 / frequency : 0.0;
}

}  // namespace

SchedulerCorrelationReport cpu_scheduling_timeline(const CpuSchedulingTimeline& timeline,
                                                   double capture_duration_ms,
                                                   std::uint64_t frame_origin_qpc,
                                                   std::uint64_t qpc_frequency_hz,
                                                   std::span<const LongFrameWindow> windows) {
  // Written as a negated comparison so that a NaN duration is turned away along with zero and
  // negative ones. Both the duration and the frequency are divisors further down.
  if (!(capture_duration_ms > 0) || frame_origin_qpc == 0 || qpc_frequency_hz == 0) {
    return scheduler_unavailable(kSchedulerNotAlignedReason);
  }
  if (timeline.context_switches == 0) return scheduler_unavailable(kSchedulerNoSwitchInReason);

  SchedulerCorrelationReport report;
  report.status = kSchedulerAvailableStatus;
  report.target_thread_count = timeline.game_threads_seen;
  report.ready_event_count = timeline.ready_events;
  report.target_switch_in_count = timeline.context_switches;
  report.open_ready_threads = timeline.ready_open_at_stop;
  const auto frequency = static_cast<double>(qpc_frequency_hz);
  // Waits are summed over threads, so simultaneous waits add up and the baseline can exceed 1000
  // ms per second. A total of 300 ms over a 60,000 ms capture gives 5 ms per second.
  for (const SchedulingInterval& wait : timeline.ready_waits)
    report.total_ready_wait_ms += interval_ms(wait, frequency);
  report.baseline_ready_wait_ms_per_second =
      1000.0 * report.total_ready_wait_ms / capture_duration_ms;
  for (const LongFrameWindow& window : windows) {
    report.incident_correlations.push_back(
        summarize_ready_wait(timeline, frame_origin_qpc, qpc_frequency_hz,
                             report.baseline_ready_wait_ms_per_second, window));
  }
  return report;
}

SchedulerIncidentCorrelation summarize_ready_wait(const CpuSchedulingTimeline& timeline,
                                                  std::uint64_t frame_origin_qpc,
                                                  std::uint64_t qpc_frequency_hz,
                                                  double baseline_ready_wait_ms_per_second,
                                                  const LongFrameWindow& window) {
  const double a = window.context_start_ms;
  const double b = window.context_end_ms;
  const auto overlap_of = [&](const SchedulingInterval& interval) {
    return overlap_ms(a, b, qpc_to_frame_ms(interval.start_qpc, frame_origin_qpc, qpc_frequency_hz),
                      qpc_to_frame_ms(interval.end_qpc, frame_origin_qpc, qpc_frequency_hz));
  };

  SchedulerIncidentCorrelation row;
  row.incident_rank = window.rank;
  row.context_duration_ms = b - a;
  std::unordered_set<std::uint32_t> threads;
  // Each wait counts only with the part inside the context range: for a range of 100 to 250, a
  // wait from 240 to 270 adds 10 ms. The maximum is therefore also a clipped length, not the full
  // wait. A wait that merely touches an edge has overlap 0 and is not counted as an event.
  for (const SchedulingInterval& wait : timeline.ready_waits) {
    const double overlap = overlap_of(wait);
    if (!(overlap > 0)) continue;
    ++row.ready_wait_events;
    row.ready_wait_ms += overlap;
    row.max_ready_wait_ms = std::max(row.max_ready_wait_ms, overlap);
    threads.insert(wait.thread_id);
    // A wait with any other reason still counts in ready_wait_events, so the woken and preempted
    // counts need not add up to it.
    if (wait.reason == static_cast<std::uint8_t>(SchedulingReason::woken)) ++row.wake_wait_events;
    if (wait.reason == static_cast<std::uint8_t>(SchedulingReason::preempted))
      ++row.preempted_wait_events;
  }
  // A span outside the range has a negative overlap; without the floor at 0 it would reduce the
  // running time of the spans inside.
  for (const SchedulingInterval& span : timeline.running_spans)
    row.running_ms += std::max(overlap_of(span), 0.0);
  row.affected_threads = threads.size();

  if (row.context_duration_ms > 0) {
    row.ready_wait_ms_per_second = row.ready_wait_ms * 1000.0 / row.context_duration_ms;
    // With a baseline of 0 the ratio stays unset instead of dividing by zero. For example, 3 ms of
    // waiting in a 150 ms range is 20 ms per second, which against a baseline of 5 gives a ratio
    // of 4.
    if (baseline_ready_wait_ms_per_second > 0) {
      row.ready_wait_density_ratio =
          row.ready_wait_ms_per_second / baseline_ready_wait_ms_per_second;
    }
  }
  return row;
}

SchedulerCorrelationReport scheduler_unavailable(std::string reason) {
  SchedulerCorrelationReport report;
  report.status = kInsufficientEvidence;
  report.unavailable_reasons.push_back(std::move(reason));
  return report;
}

json::Value encode_scheduler_correlation(const SchedulerCorrelationReport& report) {
  return with_sorted_keys(json::encode(report));
}

}  // namespace kova::measure
