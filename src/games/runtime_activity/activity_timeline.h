#pragma once
// The runtime writers' policy writes, newest 512, stamped with the performance
// counter, so a frame capture can tell which long frames met one of our writes.
// Memory only, one per process.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "json/record.h"
#include "platform/performance_timing.h"

namespace kova::games {

inline constexpr std::size_t kTimelineCapacity = 512;
inline constexpr const char* kTimelineStatus = "Brumel 策略写入时间线可用";

struct PolicyWrite {
  const char* kind;  // a static label of the writer
  std::int64_t at;
};

struct ActivityIncident {
  std::uint64_t rank = 0;
  double start_ms = 0;  // from the origin counter reading
  double end_ms = 0;
};

struct ToolActivityIncident {
  std::uint64_t incident_rank = 0;
  std::uint64_t write_count = 0;
  std::vector<std::string> actions;

  static auto json_record() {
    using I = ToolActivityIncident;
    return json::record<I>("ToolActivityIncident", json::field("incident_rank", &I::incident_rank),
                           json::field("write_count", &I::write_count), json::field("actions", &I::actions));
  }
};

struct ToolActivityReport {
  std::string status;
  std::uint64_t capture_write_count = 0;
  std::vector<ToolActivityIncident> incident_correlations;

  static auto json_record() {
    using R = ToolActivityReport;
    return json::record<R>("ToolActivityReport", json::field("status", &R::status),
                           json::field("capture_write_count", &R::capture_write_count),
                           json::field("incident_correlations", &R::incident_correlations));
  }
};

struct CaptureWindow {
  std::int64_t start = 0;  // counter readings, both ends inclusive
  std::int64_t end = 0;
  std::int64_t origin = 0;
  std::uint64_t frequency = 1;  // ticks per second
};

class ActivityTimeline {
 public:
  // Stamps first, then appends under the lock; a failed counter read records nothing.
  void record_policy_write(platform::PerformanceTiming& timing, const char* kind);
  ToolActivityReport report(const CaptureWindow& window, const std::vector<ActivityIncident>& incidents) const;

 private:
  mutable std::mutex lock_;
  std::deque<PolicyWrite> writes_;
};

}  // namespace kova::games
