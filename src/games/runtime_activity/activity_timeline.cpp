#include "games/runtime_activity/activity_timeline.h"

#include <algorithm>

namespace kova::games {

void ActivityTimeline::record_policy_write(platform::PerformanceTiming& timing, const char* kind) {
  auto now = timing.query_performance_counter();
  if (!now) return;
  std::lock_guard hold(lock_);
  writes_.push_back({kind, *now});
  while (writes_.size() > kTimelineCapacity) writes_.pop_front();
}

ToolActivityReport ActivityTimeline::report(const CaptureWindow& window,
                                            const std::vector<ActivityIncident>& incidents) const {
  std::lock_guard hold(lock_);
  std::vector<PolicyWrite> in_window;
  for (const auto& write : writes_) {
    if (window.start <= write.at && write.at <= window.end) in_window.push_back(write);
  }
  ToolActivityReport report{kTimelineStatus, in_window.size(), {}};
  for (const auto& incident : incidents) {
    ToolActivityIncident out{incident.rank, 0, {}};
    for (const auto& write : in_window) {
      const double t = static_cast<double>(write.at - window.origin) * 1000.0 / static_cast<double>(window.frequency);
      if (incident.start_ms <= t && t <= incident.end_ms) {
        ++out.write_count;
        out.actions.emplace_back(write.kind);
      }
    }
    std::sort(out.actions.begin(), out.actions.end());
    out.actions.erase(std::unique(out.actions.begin(), out.actions.end()), out.actions.end());
    report.incident_correlations.push_back(std::move(out));
  }
  return report;
}

}  // namespace kova::games
