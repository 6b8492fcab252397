#pragma once
// How long the game's threads waited ready for a processor: the whole capture's
// Ready-Wait as a per-second baseline, and per long-frame window the Ready-Wait
// inside its context range with its density against that baseline.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace kova::measure {

struct CpuSchedulingTimeline;
struct LongFrameWindow;

inline constexpr const char* kSchedulerAvailableStatus = "CPU 调度时间线可用";
inline constexpr const char* kSchedulerNotAlignedReason = "CPU 调度时间线与帧时间线无法对齐";
inline constexpr const char* kSchedulerNoSwitchInReason =
    "采集期间未观察到目标游戏线程切入 CPU，无法计算 Ready-Wait";

struct SchedulerIncidentCorrelation {
  std::uint64_t incident_rank = 0;
  double context_duration_ms = 0;
  double ready_wait_ms = 0;
  double max_ready_wait_ms = 0;
  double running_ms = 0;
  std::uint64_t ready_wait_events = 0;
  std::uint64_t preempted_wait_events = 0;
  std::uint64_t wake_wait_events = 0;
  std::uint64_t affected_threads = 0;
  double ready_wait_ms_per_second = 0;
  std::optional<double> ready_wait_density_ratio;

  bool operator==(const SchedulerIncidentCorrelation&) const = default;
  static auto json_record() {
    using namespace json;
    using R = SchedulerIncidentCorrelation;
    return record<R>("SchedulerIncidentCorrelation", field("incident_rank", &R::incident_rank),
                     field("context_duration_ms", &R::context_duration_ms),
                     field("ready_wait_ms", &R::ready_wait_ms),
                     field("max_ready_wait_ms", &R::max_ready_wait_ms),
                     field("running_ms", &R::running_ms),
                     field("ready_wait_events", &R::ready_wait_events),
                     field("preempted_wait_events", &R::preempted_wait_events),
                     field("wake_wait_events", &R::wake_wait_events),
                     field("affected_threads", &R::affected_threads),
                     field("ready_wait_ms_per_second", &R::ready_wait_ms_per_second),
                     optional_field("ready_wait_density_ratio", &R::ready_wait_density_ratio));
  }
};

struct SchedulerCorrelationReport {
  std::string status;
  std::uint64_t target_thread_count = 0;
  std::uint64_t ready_event_count = 0;
  std::uint64_t target_switch_in_count = 0;
  std::uint64_t open_ready_threads = 0;
  double total_ready_wait_ms = 0;
  double baseline_ready_wait_ms_per_second = 0;
  std::vector<SchedulerIncidentCorrelation> incident_correlations;
  std::vector<std::string> unavailable_reasons;

  bool operator==(const SchedulerCorrelationReport&) const = default;
  static auto json_record() {
    using namespace json;
    using R = SchedulerCorrelationReport;
    return record<R>(
        "SchedulerCorrelationReport", field("status", &R::status),
        field("target_thread_count", &R::target_thread_count),
        field("ready_event_count", &R::ready_event_count),
        field("target_switch_in_count", &R::target_switch_in_count),
        field("open_ready_threads", &R::open_ready_threads),
        field("total_ready_wait_ms", &R::total_ready_wait_ms),
        field("baseline_ready_wait_ms_per_second", &R::baseline_ready_wait_ms_per_second),
        field("incident_correlations", &R::incident_correlations),
        field("unavailable_reasons", &R::unavailable_reasons));
  }
};

// Never fails: a timeline that cannot be aligned or saw no game thread run is the
// unavailable form with the reason.
SchedulerCorrelationReport cpu_scheduling_timeline(const CpuSchedulingTimeline& timeline,
                                                   double capture_duration_ms,
                                                   std::uint64_t frame_origin_qpc,
                                                   std::uint64_t qpc_frequency_hz,
                                                   std::span<const LongFrameWindow> windows);

// One window's Ready-Wait over its closed context range.
SchedulerIncidentCorrelation summarize_ready_wait(const CpuSchedulingTimeline& timeline,
                                                  std::uint64_t frame_origin_qpc,
                                                  std::uint64_t qpc_frequency_hz,
                                                  double baseline_ready_wait_ms_per_second,
                                                  const LongFrameWindow& window);

// "证据不足" with every number 0, no rows and the one reason.
SchedulerCorrelationReport scheduler_unavailable(std::string reason);

// A generic JSON value (keys written in byte order, absent ratios null).
json::Value encode_scheduler_correlation(const SchedulerCorrelationReport& report);

}  // namespace kova::measure
