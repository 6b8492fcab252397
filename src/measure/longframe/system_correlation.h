#pragma once
// The long frames against the system's own kernel trace, on one clock: the DPC/ISR
// totals and per-second baselines of the whole capture, the DPC/ISR of every
// long-frame window, the game threads' Ready-Wait, the file I/O of every process and
// our own policy writes. A trace that lost events, does not share the frame
// timeline's clock or has no duration voids the report instead of giving numbers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "games/runtime_activity/activity_timeline.h"
#include "json/record.h"
#include "json/value.h"
#include "measure/longframe/disk_io_correlation.h"
#include "measure/longframe/evidence.h"
#include "measure/longframe/scheduler_correlation.h"

namespace kova::measure {

struct InterruptEvent;
struct LongFrameTraceResult;
struct LongFrameWindow;

inline constexpr const char* kSystemTimelineAvailable = "DPC/ISR 时间线可用";
inline constexpr const char* kQpcNotAlignedReason = "帧时间线与系统事件 QPC 无法对齐";
inline constexpr const char* kCaptureDurationInvalidReason = "系统事件采集时长无效";
inline constexpr const char* kSystemTimelineMissing = "系统事件时间线不可用";
inline constexpr const char* kToolActivityVoidedStatus = "系统事件不完整，工具写入关联已作废";

struct InterruptIncidentCorrelation {
  std::uint64_t incident_rank = 0;
  std::uint64_t dpc_count = 0;
  std::uint64_t isr_count = 0;
  double dpc_total_us = 0;
  double isr_total_us = 0;
  double max_dpc_us = 0;
  double max_isr_us = 0;
  double context_duration_ms = 0;
  double dpc_per_second = 0;
  double isr_per_second = 0;
  std::optional<double> dpc_density_ratio;
  std::optional<double> isr_density_ratio;
  std::optional<std::string> top_driver;

  bool operator==(const InterruptIncidentCorrelation&) const = default;
  static auto json_record() {
    using namespace json;
    using R = InterruptIncidentCorrelation;
    return record<R>(
        "InterruptIncidentCorrelation", field("incident_rank", &R::incident_rank),
        field("dpc_count", &R::dpc_count), field("isr_count", &R::isr_count),
        field("dpc_total_us", &R::dpc_total_us), field("isr_total_us", &R::isr_total_us),
        field("max_dpc_us", &R::max_dpc_us), field("max_isr_us", &R::max_isr_us),
        field("context_duration_ms", &R::context_duration_ms),
        field("dpc_per_second", &R::dpc_per_second), field("isr_per_second", &R::isr_per_second),
        optional_field("dpc_density_ratio", &R::dpc_density_ratio),
        optional_field("isr_density_ratio", &R::isr_density_ratio),
        optional_field("top_driver", &R::top_driver));
  }
};

struct SystemCorrelationReport {
  std::string status;
  std::uint32_t events_lost = 0;
  std::uint64_t total_dpc_events = 0;
  std::uint64_t total_isr_events = 0;
  double capture_duration_ms = 0;
  double baseline_dpc_per_second = 0;
  double baseline_isr_per_second = 0;
  std::vector<InterruptIncidentCorrelation> incident_correlations;
  SchedulerCorrelationReport scheduler_correlation;
  DiskIoCorrelationReport disk_io_correlation;
  games::ToolActivityReport tool_activity_correlation;
  std::vector<std::string> unavailable_reasons;

  static auto json_record() {
    using namespace json;
    using R = SystemCorrelationReport;
    return record<R>("SystemCorrelationReport", field("status", &R::status),
                     field("events_lost", &R::events_lost),
                     field("total_dpc_events", &R::total_dpc_events),
                     field("total_isr_events", &R::total_isr_events),
                     field("capture_duration_ms", &R::capture_duration_ms),
                     field("baseline_dpc_per_second", &R::baseline_dpc_per_second),
                     field("baseline_isr_per_second", &R::baseline_isr_per_second),
                     field("incident_correlations", &R::incident_correlations),
                     field("scheduler_correlation", &R::scheduler_correlation),
                     field("disk_io_correlation", &R::disk_io_correlation),
                     field("tool_activity_correlation", &R::tool_activity_correlation),
                     field("unavailable_reasons", &R::unavailable_reasons));
  }
};

// What the correlation needs of the process it runs in: its policy-write timeline
// and its own process id (its file I/O is counted apart).
struct CorrelationProcess {
  const games::ActivityTimeline& activity;
  std::uint32_t own_pid = 0;
};

// Never fails: every problem is a voided report that says why. The origin and the
// frequency are the frame timeline's; an origin of 0 means it has none.
SystemCorrelationReport correlate_system_events(const LongFrameTraceResult& trace,
                                                std::uint64_t frame_origin_qpc,
                                                std::uint64_t frame_qpc_frequency_hz,
                                                std::span<const LongFrameWindow> windows,
                                                const CorrelationProcess& process);

// "证据不足", every number 0, no rows, unavailable sub-reports, and the one reason.
SystemCorrelationReport system_timeline_unavailable(std::string reason);

// One window's DPC/ISR over its closed context range.
InterruptIncidentCorrelation build_interrupt_incidents(std::span<const InterruptEvent> interrupts,
                                                       std::uint64_t frame_origin_qpc,
                                                       std::uint64_t frame_qpc_frequency_hz,
                                                       double baseline_dpc_per_second,
                                                       double baseline_isr_per_second,
                                                       const LongFrameWindow& window);

// The policy writes of `activity` between the trace's start and end (both included)
// and per window those inside its closed context range.
games::ToolActivityReport runtime_activity_report(const games::ActivityTimeline& activity,
                                                  std::int64_t start_qpc, std::int64_t end_qpc,
                                                  std::uint64_t frame_origin_qpc,
                                                  std::uint64_t frame_qpc_frequency_hz,
                                                  std::span<const LongFrameWindow> windows);

// A generic JSON value (keys written in byte order, absent values null).
json::Value encode_system_correlation(const SystemCorrelationReport& report);

}  // namespace kova::measure
