#pragma once
// The long-frame kernel trace: a real-time kernel session "BrumelLongFrame" that
// records, while a long-frame diagnostic runs, every DPC and ISR with its
// duration, the ready waits and running spans of the target game's threads and the
// file I/O of every process; its stop answers the raw timelines on the
// performance counter's clock. The session has one fixed name: one left by a process
// that was killed mid-trace runs on until it is stopped (kernel sessions outlive their
// process and share a few system slots), so the next start stops and reuses it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "measure/trace/cpu_scheduling.h"
#include "measure/trace/file_io_timeline.h"
#include "measure/trace/kernel_events.h"

namespace kova::platform {
struct Platform;
class Thread;
class EventTracing;
}  // namespace kova::platform

namespace kova::measure {

struct InterruptSample {
  std::int64_t qpc = 0;  // the end of the routine
  double duration_us = 0;
  std::uint64_t routine = 0;
  bool is_isr = false;
};

struct InterruptEvent {
  std::string driver;
  std::int64_t qpc = 0;
  double duration_us = 0;
  bool is_isr = false;
};

// A collector, or why it could not be built.
template <class Collector>
using CollectorOrReason = std::variant<Collector, std::string>;

struct LongFrameTraceState {
  std::vector<KernelImageRange> images;
  std::vector<InterruptSample> interrupts;
  CollectorOrReason<CpuSchedulingCollector> cpu;
  CollectorOrReason<FileIoCollector> file_io;
  std::int64_t qpc_frequency_hz = 0;
};

// The process's one long-frame collection: it holds a state exactly while a session
// exists.
class LongFrameTrace {
 public:
  std::mutex mutex;
  std::optional<LongFrameTraceState> slot;
};

struct LongFrameTraceResult {
  std::vector<InterruptEvent> interrupts;
  std::variant<CpuSchedulingTimeline, std::string> cpu_timeline;
  std::variant<FileIoTimeline, std::string> file_io;
  std::int64_t qpc_frequency_hz = 0;
  std::int64_t start_qpc = 0;
  std::int64_t end_qpc = 0;
  std::uint32_t events_lost = 0;
};

json::Value serialize_long_frame_trace_result(const LongFrameTraceResult& result);

// A running session. Dropped without a stop, it stops the session, joins its
// consumer and empties the slot.
class LongFrameTraceSession {
 public:
  LongFrameTraceSession(platform::Platform& platform, LongFrameTrace& trace, std::u16string name,
                        std::uint64_t handle);
  ~LongFrameTraceSession();
  LongFrameTraceSession(const LongFrameTraceSession&) = delete;
  LongFrameTraceSession& operator=(const LongFrameTraceSession&) = delete;

  // The lost-event count the stop reported; 0 and nothing done once stopped.
  std::uint32_t stop_trace_session();

 private:
  friend Result<std::unique_ptr<LongFrameTraceSession>> start_long_frame_trace(platform::Platform&, LongFrameTrace&,
                                                                               std::uint32_t);
  friend Result<LongFrameTraceResult> stop_long_frame_trace(std::unique_ptr<LongFrameTraceSession>);
  // Joins the consumer; false when it ended by a failure.
  bool join_consumer();
  void empty_slot();

  platform::Platform& platform_;
  LongFrameTrace& trace_;
  std::u16string name_;
  std::uint64_t handle_;
  std::unique_ptr<platform::Thread> consumer_;
  std::shared_ptr<bool> consumer_failed_ = std::make_shared<bool>(false);
  std::int64_t start_qpc_ = 0;
  bool stopped_ = false;
};

inline constexpr std::u16string_view kLongFrameSessionName = u"BrumelLongFrame";

Result<std::unique_ptr<LongFrameTraceSession>> start_long_frame_trace(platform::Platform& platform,
                                                                      LongFrameTrace& trace,
                                                                      std::uint32_t target_pid);
// Stops the session by its name, whoever started it: for the process that ended the
// one running it before it could stop it. Nothing happens when none runs.
void stop_orphaned_long_frame_trace(platform::EventTracing& etw);
Result<LongFrameTraceResult> stop_long_frame_trace(std::unique_ptr<LongFrameTraceSession> session);

void long_frame_event_callback(LongFrameTrace& trace, const platform::EventRecord& record);

CollectorOrReason<CpuSchedulingCollector> snapshot_game_threads(platform::Platform& platform,
                                                                std::uint32_t target_pid);
CollectorOrReason<FileIoCollector> snapshot_thread_owners(platform::Platform& platform, std::uint32_t target_pid);
CpuSchedulingTimeline finish_trace_timelines(const CpuSchedulingCollector& collector, std::int64_t end_qpc);

}  // namespace kova::measure
