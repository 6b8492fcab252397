/*
 * Turns a time-ordered stream of thread events into intervals. Each live thread may have an open
 * ready time and an open running time; a later event closes it into a finished interval, and
 * finish closes what remains in its copy. Events for threads outside the live set are ignored, so
 * threads must be added before their switches arrive.
 */
#include "measure/trace/cpu_scheduling.h"

#include <algorithm>
#include <map>

namespace kova::measure {
namespace {

constexpr std::uint8_t kThreadReady = 1;
constexpr std::uint8_t kThreadDeferredReady = 7;
// Adjust reasons with bits 1 or 2 set are priority boosts of a thread already
// ready, not wakes.
constexpr std::uint8_t kNotAWake = 6;

}  // namespace

void CpuSchedulingCollector::add_live_thread(std::uint32_t thread_id) {
  live_.insert(thread_id);
  seen_.insert(thread_id);
}

void CpuSchedulingCollector::thread_start(std::uint32_t pid, std::uint32_t thread_id) {
  if (pid == target_pid_) add_live_thread(thread_id);
}

void CpuSchedulingCollector::close_running(std::uint32_t thread_id, std::int64_t now) {
  auto it = running_since_.find(thread_id);
  if (it == running_since_.end()) return;
  // An interval without positive length is not recorded, but its open entry is still removed
  // below.
  if (it->second < now) running_spans_.push_back({it->second, now, thread_id, std::uint8_t(SchedulingReason::none)});
  running_since_.erase(it);
}

void CpuSchedulingCollector::close_ready(std::uint32_t thread_id, std::int64_t now) {
  auto it = ready_since_.find(thread_id);
  if (it == ready_since_.end()) return;
  if (it->second.first < now)
    ready_waits_.push_back({it->second.first, now, thread_id, static_cast<std::uint8_t>(it->second.second)});
  ready_since_.erase(it);
}

void CpuSchedulingCollector::thread_end(std::uint32_t pid, std::uint32_t thread_id, std::int64_t now) {
  if (pid != target_pid_) return;
  close_running(thread_id, now);
  close_ready(thread_id, now);
  // Open intervals are closed first; seen_ keeps the id, so ended threads still count in the
  // total.
  live_.erase(thread_id);
}

void CpuSchedulingCollector::context_switch(std::uint32_t new_thread, std::uint32_t old_thread,
                                            std::uint8_t old_state, std::int64_t now) {
  if (live_.empty()) return;
  if (live_.contains(old_thread)) {
    close_running(old_thread, now);
    // Readied at 100, switched in at 130 and out at 180 still ready, a thread gives a woken wait
    // 100–130, a run 130–180 and a preempted wait from 180. Leaving in another state opens no
    // wait.
    if (old_state == kThreadReady || old_state == kThreadDeferredReady)
      ready_since_[old_thread] = {now, SchedulingReason::preempted};
  }
  if (live_.contains(new_thread)) {
    ++context_switches_;
    close_ready(new_thread, now);
    running_since_[new_thread] = now;
  }
}

void CpuSchedulingCollector::ready_thread(std::uint32_t thread_id, std::uint8_t adjust_reason, std::int64_t now) {
  // The mask lets reason 1 through (1 & 6 = 0) and rejects 2, 3 and 4.
  if (live_.empty() || !live_.contains(thread_id) || (adjust_reason & kNotAWake) != 0) return;
  ++ready_events_;
  // try_emplace keeps an earlier open wait with its start and reason; the event is counted all the
  // same.
  ready_since_.try_emplace(thread_id, now, SchedulingReason::woken);
}

CpuSchedulingTimeline CpuSchedulingCollector::finish(std::int64_t end) const {
  // Works on copies, so the collector itself is unchanged. The last count is of open waits,
  // including ones too short to be listed below.
  CpuSchedulingTimeline out{ready_waits_, running_spans_, ready_events_, context_switches_, seen_.size(),
                            ready_since_.size()};
  // The intervals closed here follow in thread order, so that a trace gives one
  // timeline whatever order its hash maps keep.
  const std::map<std::uint32_t, std::int64_t> running(running_since_.begin(), running_since_.end());
  for (const auto& [thread, start] : running)
    if (start < end) out.running_spans.push_back({start, end, thread, std::uint8_t(SchedulingReason::none)});
  const std::map<std::uint32_t, std::pair<std::int64_t, SchedulingReason>> ready(ready_since_.begin(),
                                                                                  ready_since_.end());
  for (const auto& [thread, since] : ready)
    if (since.first < end)
      out.ready_waits.push_back({since.first, end, thread, static_cast<std::uint8_t>(since.second)});
  return out;
}

}  // namespace kova::measure
