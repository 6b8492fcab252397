/*
 * Declares the intervals, the finished timeline with its JSON form, and the collector that builds
 * it. The owner registers the target's threads, feeds events in time order and calls finish with
 * the stop time. Times stay raw counter values throughout, so a reader needs the counter's
 * frequency to turn them into durations.
 */
#pragma once
// The CPU scheduling timeline of a game's threads from kernel switch and ready
// events: how long each thread waited ready (woken, or preempted while still ready)
// and how long it ran.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json/json.h"

namespace kova::measure {

// The numeric values reach the JSON, because intervals store the reason as a plain integer;
// renumbering changes the output's meaning.
enum class SchedulingReason : std::uint8_t { woken = 0, preempted = 1, none = 2 };

// The collector only produces intervals with start_qpc < end_qpc. Running spans carry the reason
// `none`.
struct SchedulingInterval {
  std::int64_t start_qpc = 0;
  std::int64_t end_qpc = 0;
  std::uint32_t thread_id = 0;
  std::uint8_t reason = 0;

  bool operator==(const SchedulingInterval&) const = default;
  static auto json_record() {
    using namespace json;
    using S = SchedulingInterval;
    return record<S>("SchedulingInterval", field("start_qpc", &S::start_qpc), field("end_qpc", &S::end_qpc),
                     field("thread_id", &S::thread_id), field("reason", &S::reason));
  }
};

// Both lists hold intervals in the order they were closed, followed by those still open at the
// stop in thread order. context_switches counts switches to a live target thread, not switches
// away from one.
struct CpuSchedulingTimeline {
  std::vector<SchedulingInterval> ready_waits;
  std::vector<SchedulingInterval> running_spans;
  std::uint64_t ready_events = 0;
  std::uint64_t context_switches = 0;
  std::uint64_t game_threads_seen = 0;
  std::uint64_t ready_open_at_stop = 0;

  static auto json_record() {
    using namespace json;
    using T = CpuSchedulingTimeline;
    return record<T>("CpuSchedulingTimeline", field("ready_waits", &T::ready_waits),
                     field("running_spans", &T::running_spans), field("ready_events", &T::ready_events),
                     field("context_switches", &T::context_switches),
                     field("game_threads_seen", &T::game_threads_seen),
                     field("ready_open_at_stop", &T::ready_open_at_stop));
  }
};

// Holds no lock, so event calls and finish must not overlap.
class CpuSchedulingCollector {
 public:
  explicit CpuSchedulingCollector(std::uint32_t target_pid) : target_pid_(target_pid) {}

  // A thread the target had when the trace began.
  void add_live_thread(std::uint32_t thread_id);
  // Ignores threads of other processes. No time is taken because a start opens no interval; the
  // first ready or switch event does.
  void thread_start(std::uint32_t pid, std::uint32_t thread_id);
  void thread_end(std::uint32_t pid, std::uint32_t thread_id, std::int64_t now);
  void context_switch(std::uint32_t new_thread, std::uint32_t old_thread, std::uint8_t old_state, std::int64_t now);
  void ready_thread(std::uint32_t thread_id, std::uint8_t adjust_reason, std::int64_t now);

  // Stays true after the last thread has ended.
  bool has_threads() const { return !seen_.empty(); }
  // The timeline with the waits and spans still open closed at `end`.
  CpuSchedulingTimeline finish(std::int64_t end) const;

 private:
  void close_running(std::uint32_t thread_id, std::int64_t now);
  void close_ready(std::uint32_t thread_id, std::int64_t now);

  std::vector<SchedulingInterval> ready_waits_;
  std::vector<SchedulingInterval> running_spans_;
  // Decides which events count; an id leaves when its thread ends.
  std::unordered_set<std::uint32_t> live_;
  std::unordered_set<std::uint32_t> seen_;
  // Start and reason of the open wait, at most one per thread.
  std::unordered_map<std::uint32_t, std::pair<std::int64_t, SchedulingReason>> ready_since_;
  std::unordered_map<std::uint32_t, std::int64_t> running_since_;
  std::uint64_t ready_events_ = 0;
  std::uint64_t context_switches_ = 0;
  std::uint32_t target_pid_;
};

}  // namespace kova::measure
