/*
 * Runs a real-time kernel trace session and turns its events into timelines. Starting fills the
 * shared slot with a state, starts the session and spawns a consumer thread, whose callback routes
 * each record by provider into the state's collectors under the slot's mutex. Stopping ends the
 * session first, then joins the consumer, then takes the state out of the slot, so nothing is
 * still being written when the results are computed. A collector that could not be built is
 * carried as a reason string and does not stop the rest of the trace.
 */
#include "measure/trace/long_frame_system_trace.h"

#include <exception>

#include "core/byte_fields.h"
#include "measure/trace/trace_consumer.h"
#include "measure/trace/trace_properties.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

// The handlers below depend on these: context switches (36) need kCswitch, ready events (50)
// kDispatcher, file reads and writes kFileIoInit. Dropping a flag silently leaves its timeline
// empty.
constexpr std::uint32_t kLongFrameEnableFlags =
    platform::kernel_flags::kProcess | platform::kernel_flags::kThread | platform::kernel_flags::kImageLoad |
    platform::kernel_flags::kCswitch | platform::kernel_flags::kDpc | platform::kernel_flags::kInterrupt |
    platform::kernel_flags::kDispatcher | platform::kernel_flags::kFileIoInit;
// The system-logger mode is what lets a session with its own name receive kernel events.
constexpr std::uint32_t kLongFrameRealTimeMode =
    platform::trace_properties::kSystemLoggerMode | platform::trace_properties::kRealTimeMode;
// A header thread id of this value, like 0, names no thread; on_file_io_event then takes the id
// from the payload.
constexpr std::uint32_t kNoThread = 0xFFFFFFFF;

// A stop needs no enable flags or mode, but it needs a full-size block: the control call writes
// the session's statistics back into it, and events_lost_of reads them there.
std::vector<std::uint8_t> stop_block(std::u16string_view name) {
  return build_trace_properties(kLongFrameBlock, name, 0, 0);
}

template <class T>
std::optional<T> at(const platform::EventRecord& r, std::size_t offset) {
  return read_field<T>(r.user_data, offset);
}

// Feeds both collectors from one event stream. get_if gives null for a collector that holds a
// reason string, so its updates are skipped while the other goes on.
void on_thread_event(LongFrameTraceState& state, const platform::EventRecord& r) {
  auto* cpu = std::get_if<CpuSchedulingCollector>(&state.cpu);
  auto* io = std::get_if<FileIoCollector>(&state.file_io);
  const std::int64_t now = r.timestamp;
  switch (r.opcode) {
    // 1 and 3 are a thread's start and its rundown at the trace's start; 2 and 4 are its end and
    // its rundown at the trace's end.
    case 1:
    case 3:
    case 2:
    case 4: {
      const auto pid = at<std::uint32_t>(r, 0);
      const auto tid = at<std::uint32_t>(r, 4);
      if (!pid || !tid) return;
      const bool start = r.opcode == 1 || r.opcode == 3;
      if (cpu) start ? cpu->thread_start(*pid, *tid) : cpu->thread_end(*pid, *tid, now);
      // Windows reuses thread ids, so an ended thread's owner is forgotten before later I/O can be
      // charged to the wrong process. Id 0 on either side is not recorded as an owner.
      if (io) {
        if (!start)
          io->forget_owner(*tid);
        else if (*pid != 0 && *tid != 0)
          io->set_owner(*tid, *pid);
      }
      return;
    }
    // Context switch: the new thread's id is at 0, the old one's at 4 and the old one's state at
    // 14. The size check is what allows the unchecked dereferences and the byte index.
    case 36:
      if (cpu && r.user_data.size() >= 16)
        cpu->context_switch(*at<std::uint32_t>(r, 0), *at<std::uint32_t>(r, 4), r.user_data[14], now);
      return;
    case 50:
      if (cpu && r.user_data.size() >= 8) cpu->ready_thread(*at<std::uint32_t>(r, 0), r.user_data[4], now);
      return;
    default: return;
  }
}

// Handles reads (67) and writes (68). The field offsets depend on the event version and the
// pointer size of the record.
void on_file_io_event(LongFrameTraceState& state, const platform::EventRecord& r) {
  auto* io = std::get_if<FileIoCollector>(&state.file_io);
  if (!io || (r.opcode != 67 && r.opcode != 68)) return;
  const bool narrow = (r.flags & platform::kEventHeaderFlag32BitHeader) != 0;
  std::size_t size_at = 0;
  std::size_t thread_at = 0;
  // From version 3 on, a 4-byte thread id follows three pointers: with 8-byte pointers 8 + 3 * 8 =
  // 32, then the size at 36. Earlier versions put a pointer-sized thread id after the first
  // pointer, at 8 + 8 = 16, and two more pointers before the size at 40.
  if (r.version >= 3) {
    size_at = narrow ? 24 : 36;
    thread_at = narrow ? 20 : 32;
  } else {
    size_at = narrow ? 24 : 40;
    thread_at = narrow ? 12 : 16;
  }
  const auto size = at<std::uint32_t>(r, size_at);
  if (!size) return;
  std::uint32_t thread = r.thread_id;
  if (thread == 0 || thread == kNoThread) thread = at<std::uint32_t>(r, thread_at).value_or(0);
  io->file_io(r.process_id, thread, *size, r.opcode == 68, r.timestamp);
}

// Converts ticks to microseconds: 250 ticks at 10,000,000 Hz give 25. Negative durations are
// dropped, and the routine stays a raw address until the stop resolves it to a driver.
void on_perfinfo_event(LongFrameTraceState& state, const platform::EventRecord& r) {
  const auto sample = decode_perfinfo(r);
  if (!sample || sample->ticks < 0 || state.qpc_frequency_hz <= 0) return;
  state.interrupts.push_back({r.timestamp,
                              static_cast<double>(sample->ticks) * 1'000'000.0 /
                                  static_cast<double>(state.qpc_frequency_hz),
                              sample->routine, sample->kind != InterruptKind::dpc});
}

}  // namespace

// Runs on the consumer thread for each delivered record. The mutex is held for the whole update,
// so a stop cannot take the state halfway through one.
void long_frame_event_callback(LongFrameTrace& trace, const platform::EventRecord& record) {
  if (record.user_data.empty() || record.user_data.data() == nullptr) return;
  std::lock_guard lock(trace.mutex);
  // An empty slot means no collection is active, and the record is dropped.
  if (!trace.slot) return;
  LongFrameTraceState& state = *trace.slot;
  if (record.provider == kImageClass) {
    if (auto image = decode_kernel_image(record)) record_kernel_image(state.images, std::move(*image));
  } else if (record.provider == kThreadClass) {
    on_thread_event(state, record);
  } else if (record.provider == kFileIoClass) {
    on_file_io_event(state, record);
  } else if (record.provider == kPerfInfoClass) {
    on_perfinfo_event(state, record);
  }
}

namespace {

// Every thread of the system, or the snapshot's error.
Result<std::vector<platform::ToolhelpThreadEntry>> thread_snapshot(platform::Processes& processes,
                                                                   const std::string& prefix) {
  auto snapshot = processes.create_thread_snapshot();
  // The prefix must end in ": ", since exactly those two bytes are cut off when there is no error
  // code to append.
  if (!snapshot) {
    // Without an error code the failure is named alone.
    if (snapshot.error().code == 0) return fail(prefix.substr(0, prefix.size() - 2));
    return fail(prefix + platform::os_error_text(snapshot.error()));
  }
  std::vector<platform::ToolhelpThreadEntry> out;
  for (auto entry = processes.first_thread(*snapshot); entry; entry = processes.next_thread(*snapshot))
    out.push_back(*entry);
  (void)processes.close_handle(*snapshot);
  return out;
}

}  // namespace

// Seeds the collector with the threads the target already has. Having none yields a reason instead
// of a collector, which the result later carries in place of the CPU timeline.
CollectorOrReason<CpuSchedulingCollector> snapshot_game_threads(platform::Platform& platform,
                                                                std::uint32_t target_pid) {
  auto threads = thread_snapshot(platform.processes, "枚举目标游戏线程失败: ");
  if (!threads) return threads.error().message;
  CpuSchedulingCollector collector(target_pid);
  for (const auto& t : *threads)
    if (t.owner_process_id == target_pid) collector.add_live_thread(t.thread_id);
  if (!collector.has_threads()) return std::string("未发现目标游戏线程，无法建立 CPU 调度时间线");
  return collector;
}

// Covers the threads of every process, not just the target's, because file I/O is recorded
// system-wide and has to be matched to an owner.
CollectorOrReason<FileIoCollector> snapshot_thread_owners(platform::Platform& platform, std::uint32_t target_pid) {
  auto threads = thread_snapshot(platform.processes, "建立线程快照失败: ");
  if (!threads) return threads.error().message;
  FileIoCollector collector(target_pid);
  for (const auto& t : *threads) collector.set_owner(t.thread_id, t.owner_process_id);
  return collector;
}

CpuSchedulingTimeline finish_trace_timelines(const CpuSchedulingCollector& collector, std::int64_t end_qpc) {
  return collector.finish(end_qpc);
}

LongFrameTraceSession::LongFrameTraceSession(platform::Platform& platform, LongFrameTrace& trace, std::u16string name,
                                             std::uint64_t handle)
    : platform_(platform), trace_(trace), name_(std::move(name)), handle_(handle) {}

// The order matters: ProcessTrace returns only once the session has ended, so joining first could
// block forever. After a regular stop each of the steps finds nothing left to do.
LongFrameTraceSession::~LongFrameTraceSession() {
  (void)stop_trace_session();
  (void)join_consumer();
  empty_slot();
}

std::uint32_t LongFrameTraceSession::stop_trace_session() {
  if (stopped_) return 0;
  auto block = stop_block(name_);
  (void)platform_.event_tracing.control_trace(handle_, name_, block, platform::kEventTraceControlStop);
  // Set whatever the control call returned, so the destructor does not send a second stop.
  stopped_ = true;
  return events_lost_of(block);
}

// The flag is read only after the join, so the consumer can no longer be writing it. Since the
// thread is then released, a failure is reported by the first call alone; later calls return true.
bool LongFrameTraceSession::join_consumer() {
  if (!consumer_) return true;
  if (consumer_->joinable()) consumer_->join();
  consumer_.reset();
  return !*consumer_failed_;
}

void LongFrameTraceSession::empty_slot() {
  std::lock_guard lock(trace_.mutex);
  trace_.slot.reset();
}

Result<std::unique_ptr<LongFrameTraceSession>> start_long_frame_trace(platform::Platform& platform,
                                                                      LongFrameTrace& trace,
                                                                      std::uint32_t target_pid) {
  // Checked before anything is started, so these failures leave nothing to undo. The frequency
  // later divides every interrupt's ticks.
  const auto frequency = platform.timing.query_performance_frequency();
  if (!frequency) return fail("读取系统事件 QPC 频率失败: " + platform::os_error_text(frequency.error()));
  if (*frequency <= 0) return fail("系统事件 QPC 频率无效");
  const std::u16string name(kLongFrameSessionName);
  platform::EventTracing& etw = platform.event_tracing;
  {
    // A trace of this process is refused before anything touches a session of its
    // name, so the refusal never stops the running trace.
    std::lock_guard lock(trace.mutex);
    if (trace.slot) return fail("已有系统事件诊断正在运行");
    stop_orphaned_long_frame_trace(etw);
    // The state is in place before the session starts, so the first events already find it. One
    // lock spans the check and this assignment, so two concurrent starts cannot both pass.
    trace.slot = LongFrameTraceState{{}, {}, snapshot_game_threads(platform, target_pid),
                                     snapshot_thread_owners(platform, target_pid), *frequency};
  }
  // Cleans up for failures before a session object exists; from then on its destructor does this.
  auto empty_slot = [&trace] {
    std::lock_guard lock(trace.mutex);
    trace.slot.reset();
  };
  auto start_block = build_trace_properties(kLongFrameBlock, name, kLongFrameEnableFlags, kLongFrameRealTimeMode);
  std::uint64_t handle = 0;
  if (const auto status = etw.start_trace(handle, name, start_block); status != 0) {
    empty_slot();
    return fail("启动系统事件诊断失败: " + std::to_string(status));
  }
  // The callback keeps a reference to the trace, which must therefore outlive the consumer thread.
  const std::uint64_t consumer = etw.open_trace(
      real_time_logfile(name, [&trace](const platform::EventRecord& r) { long_frame_event_callback(trace, r); }));
  if (consumer == platform::kInvalidProcessTraceHandle) {
    auto stop = stop_block(name);
    (void)etw.control_trace(handle, name, stop, platform::kEventTraceControlStop);
    empty_slot();
    return fail("连接系统事件诊断失败");
  }
  auto session = std::make_unique<LongFrameTraceSession>(platform, trace, name, handle);
  // The failure flag is shared by value, so the thread holds its own reference to it. An exception
  // becomes that flag, which join_consumer turns into its result.
  auto thread = platform.threads.spawn("", 0, [&etw, consumer, failed = session->consumer_failed_] {
    try {
      etw_process_trace_thread(etw, consumer);
    } catch (...) {
      *failed = true;
    }
  });
  // The thread body that would have closed the consumer handle never ran, so it is closed here.
  if (!thread) {
    (void)etw.close_trace(consumer);
    return fail("启动系统事件诊断线程失败");  // the session's drop stops it and empties the slot
  }
  session->consumer_ = std::move(*thread);
  // Read once the consumer is in place, so events stamped slightly before this start may be among
  // the results.
  const auto start_qpc = platform.timing.query_performance_counter();
  if (!start_qpc) return fail("读取系统事件起始 QPC 失败: " + platform::os_error_text(start_qpc.error()));
  session->start_qpc_ = *start_qpc;
  return session;
}

// Handle 0 makes the control call find the session by name. The result is ignored because usually
// no such session is running.
void stop_orphaned_long_frame_trace(platform::EventTracing& etw) {
  auto block = stop_block(kLongFrameSessionName);
  (void)etw.control_trace(0, kLongFrameSessionName, block, platform::kEventTraceControlStop);
}

Result<LongFrameTraceResult> stop_long_frame_trace(std::unique_ptr<LongFrameTraceSession> session) {
  platform::Platform& platform = session->platform_;
  // Read before the stop so that the time spent stopping and joining is not counted. Each early
  // return below drops the session, whose destructor finishes the cleanup.
  const auto end_qpc = platform.timing.query_performance_counter();
  if (!end_qpc) return fail("读取系统事件结束 QPC 失败: " + platform::os_error_text(end_qpc.error()));
  const std::uint32_t events_lost = session->stop_trace_session();
  if (!session->join_consumer()) return fail("系统事件诊断线程异常退出");
  std::optional<LongFrameTraceState> state;
  {
    std::lock_guard lock(session->trace_.mutex);
    // Leaves the slot empty, which allows a new trace to start while the results are still being
    // computed.
    state.swap(session->trace_.slot);
  }
  // Copied out because the next line destroys the session.
  const std::int64_t start_qpc = session->start_qpc_;
  session.reset();
  if (!state) return fail("系统事件诊断状态丢失");

  LongFrameTraceResult result;
  if (auto* cpu = std::get_if<CpuSchedulingCollector>(&state->cpu))
    result.cpu_timeline = finish_trace_timelines(*cpu, *end_qpc);
  else
    result.cpu_timeline = std::get<std::string>(state->cpu);
  if (auto* io = std::get_if<FileIoCollector>(&state->file_io))
    result.file_io = io->finish(platform.processes);
  else
    result.file_io = std::get<std::string>(state->file_io);
  // Attribution after the stop: an image loaded after its first interrupt still names it.
  result.interrupts.reserve(state->interrupts.size());
  for (const auto& s : state->interrupts)
    result.interrupts.push_back({driver_of(state->images, s.routine), s.qpc, s.duration_us, s.is_isr});
  result.qpc_frequency_hz = state->qpc_frequency_hz;
  result.start_qpc = start_qpc;
  result.end_qpc = *end_qpc;
  result.events_lost = events_lost;
  return result;
}

// Under "cpu_timeline" and "file_io" the output holds either the encoded timeline or a plain
// reason string, so a reader must check the type.
json::Value serialize_long_frame_trace_result(const LongFrameTraceResult& result) {
  json::Value interrupts = json::Value::array();
  for (const auto& i : result.interrupts)
    interrupts.push_back(json::Value::object(
        {{"driver", i.driver}, {"qpc", i.qpc}, {"duration_us", i.duration_us}, {"is_isr", i.is_isr}}));
  json::Value cpu = std::holds_alternative<std::string>(result.cpu_timeline)
                        ? json::Value(std::get<std::string>(result.cpu_timeline))
                        : json::encode(std::get<CpuSchedulingTimeline>(result.cpu_timeline));
  json::Value io = std::holds_alternative<std::string>(result.file_io)
                       ? json::Value(std::get<std::string>(result.file_io))
                       : serialize_file_io_timeline(std::get<FileIoTimeline>(result.file_io));
  return json::Value::object({{"interrupts", std::move(interrupts)},
                              {"cpu_timeline", std::move(cpu)},
                              {"file_io", std::move(io)},
                              {"qpc_frequency_hz", result.qpc_frequency_hz},
                              {"start_qpc", result.start_qpc},
                              {"end_qpc", result.end_qpc},
                              {"events_lost", result.events_lost}});
}

}  // namespace kova::measure
