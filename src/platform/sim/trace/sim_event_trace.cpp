#include "platform/sim/trace/sim_event_trace.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/byte_fields.h"
#include "core/text.h"
#include "json/reader.h"
#include "platform/sim/trace/sim_trace_ambient.h"
#include "platform/sim/trace/sim_trace_replay.h"
#include "platform/sys_error.h"

namespace kova::platform::sim {
namespace {

namespace tp = trace_properties;

constexpr std::size_t kMaxSessionName = 1024;
// How often a consumer looks at the machine for a stop made by another process.
constexpr auto kStopPoll = std::chrono::milliseconds(10);
// Stops kept for consumers that have yet to see theirs.
constexpr std::size_t kKeptStops = 32;
// How far ahead of the clock a consumer makes the machine's own events at a time.
constexpr std::int64_t kAmbientSliceMs = 50;

// The block's fixed part as Windows checks it before a call uses it.
struct Block {
  std::uint32_t size = 0;
  std::uint32_t client_context = 0;
  std::uint32_t wnode_flags = 0;
  std::uint32_t buffer_size_kb = 0;
  std::uint32_t minimum_buffers = 0;
  std::uint32_t maximum_buffers = 0;
  std::uint32_t log_file_mode = 0;
  std::uint32_t enable_flags = 0;
  std::uint32_t logger_name_offset = 0;
  std::uint32_t log_file_name_offset = 0;
};

std::optional<Block> read_block(std::span<const std::uint8_t> bytes) {
  const auto size = read_field<std::uint32_t>(bytes, tp::kWnodeBufferSize);
  if (!size || *size < tp::kStructureSize || *size > bytes.size()) return std::nullopt;
  Block b;
  b.size = *size;
  b.client_context = *read_field<std::uint32_t>(bytes, tp::kWnodeClientContext);
  b.wnode_flags = *read_field<std::uint32_t>(bytes, tp::kWnodeFlags);
  b.buffer_size_kb = *read_field<std::uint32_t>(bytes, tp::kBufferSize);
  b.minimum_buffers = *read_field<std::uint32_t>(bytes, tp::kMinimumBuffers);
  b.maximum_buffers = *read_field<std::uint32_t>(bytes, tp::kMaximumBuffers);
  b.log_file_mode = *read_field<std::uint32_t>(bytes, tp::kLogFileMode);
  b.enable_flags = *read_field<std::uint32_t>(bytes, tp::kEnableFlags);
  b.log_file_name_offset = *read_field<std::uint32_t>(bytes, tp::kLogFileNameOffset);
  b.logger_name_offset = *read_field<std::uint32_t>(bytes, tp::kLoggerNameOffset);
  return b;
}

// A name offset is 0 (none) or lies in the block past the structure.
bool offset_fits(std::uint32_t offset, const Block& b) {
  return offset == 0 || (offset >= tp::kStructureSize && offset < b.size);
}

// The UTF-16 text at `offset`, up to its zero unit or the block's end.
std::u16string text_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t end) {
  std::u16string out;
  for (std::size_t at = offset; at + 2 <= end; at += 2) {
    const auto unit = *read_field<std::uint16_t>(bytes, at);
    if (unit == 0) break;
    out.push_back(static_cast<char16_t>(unit));
  }
  return out;
}

// Windows writes the session's figures back into the caller's block.
void write_back(std::span<std::uint8_t> bytes, const SimTraceSession& s) {
  write_field<std::uint32_t>(bytes, tp::kBufferSize, s.buffer_size_kb);
  write_field<std::uint32_t>(bytes, tp::kMinimumBuffers, s.minimum_buffers);
  write_field<std::uint32_t>(bytes, tp::kMaximumBuffers, s.maximum_buffers);
  write_field<std::uint32_t>(bytes, tp::kLogFileMode, s.log_file_mode);
  write_field<std::uint32_t>(bytes, tp::kEnableFlags, s.enable_flags);
  write_field<std::uint32_t>(bytes, tp::kEventsLost, s.events_lost);
}

bool is_kernel_session(std::u16string_view name, std::uint32_t mode) {
  return (mode & tp::kSystemLoggerMode) != 0 || name == u"NT Kernel Logger";
}

}  // namespace

std::int64_t SimEventTracing::now_qpc() {
  const std::int64_t frequency =
      machine_.with_state(MachineArea::timer, [](const MachineState& s) { return s.timer.counter_frequency; });
  const auto ticks = static_cast<unsigned __int128>(machine_.clock().monotonic_ns()) *
                     static_cast<std::uint64_t>(frequency);
  return static_cast<std::int64_t>(ticks / 1'000'000'000u);
}

std::uint32_t SimEventTracing::start_trace(std::uint64_t& session_handle, std::u16string_view name,
                                           std::span<std::uint8_t> properties) {
  if (auto code = machine_.faults().check("StartTraceW")) return *code;
  const auto block = read_block(properties);
  if (!block) return kErrorBadLength;
  if (name.empty() || name.size() > kMaxSessionName) return win32::kInvalidParameter;
  if ((block->wnode_flags & tp::kWnodeFlagTracedGuid) == 0 || block->client_context > 3 ||
      !offset_fits(block->logger_name_offset, *block) || !offset_fits(block->log_file_name_offset, *block))
    return win32::kInvalidParameter;
  // StartTrace copies the name into the block; it needs the room.
  if (block->logger_name_offset == 0 || block->logger_name_offset + (name.size() + 1) * 2 > block->size)
    return win32::kInvalidParameter;
  const bool kernel = is_kernel_session(name, block->log_file_mode);
  if (kernel && !machine_.self_elevated()) return win32::kAccessDenied;

  const std::string text = text::utf16_to_utf8(name);
  const std::uint32_t owner = machine_.self_pid();
  const std::int64_t start = now_qpc();
  std::uint32_t status = 0;
  machine_.mutate(MachineArea::traces, [&](MachineState& s) {
    auto& t = s.traces;
    if (std::any_of(t.sessions.begin(), t.sessions.end(),
                    [&](const SimTraceSession& x) { return text::equal_ignoring_ascii_case(x.name, text); })) {
      status = win32::kAlreadyExists;
      return;
    }
    SimTraceSession session{text,
                            t.next_handle++,
                            owner,
                            kernel,
                            block->enable_flags,
                            block->log_file_mode,
                            block->buffer_size_kb,
                            block->minimum_buffers,
                            block->maximum_buffers,
                            block->client_context,
                            start,
                            0,
                            std::move(t.armed_replay)};
    t.armed_replay.clear();
    if (!session.replay.empty())
      if (auto header = read_replay_header(session.replay)) session.events_lost = header->events_lost;
    session_handle = session.handle;
    t.sessions.push_back(std::move(session));
  });
  if (status != 0) return status;
  for (std::size_t i = 0; i < name.size(); ++i)
    write_field<std::uint16_t>(properties, block->logger_name_offset + i * 2, static_cast<std::uint16_t>(name[i]));
  write_field<std::uint16_t>(properties, block->logger_name_offset + name.size() * 2, 0);
  return 0;
}

std::uint32_t SimEventTracing::control_trace(std::uint64_t session_handle, std::u16string_view name,
                                             std::span<std::uint8_t> properties, std::uint32_t control_code) {
  if (auto code = machine_.faults().check("ControlTraceW")) return *code;
  const auto block = read_block(properties);
  if (!block) return kErrorBadLength;
  if (!offset_fits(block->logger_name_offset, *block)) return win32::kInvalidParameter;
  if (control_code != 0 && control_code != kEventTraceControlStop && control_code != kEventTraceControlUpdate &&
      control_code != 3 /* flush */)
    return win32::kInvalidParameter;
  std::u16string wanted(name);
  if (session_handle == 0 && wanted.empty() && block->logger_name_offset != 0)
    wanted = text_at(properties, block->logger_name_offset, block->size);
  if (session_handle == 0 && wanted.empty()) return win32::kInvalidParameter;
  const std::string text = text::utf16_to_utf8(wanted);
  const bool elevated = machine_.self_elevated();
  const std::int64_t now = now_qpc();
  std::uint32_t status = 0;
  std::optional<SimTraceSession> seen;
  machine_.mutate(MachineArea::traces, [&](MachineState& s) {
    auto& t = s.traces;
    auto it = std::find_if(t.sessions.begin(), t.sessions.end(), [&](const SimTraceSession& x) {
      return session_handle != 0 ? x.handle == session_handle : text::equal_ignoring_ascii_case(x.name, text);
    });
    if (it == t.sessions.end()) {
      status = kErrorWmiInstanceNotFound;
      return;
    }
    if (it->kernel && !elevated) {
      status = win32::kAccessDenied;
      return;
    }
    if (control_code == kEventTraceControlUpdate) {
      // A kernel session takes new flags; its mode and buffers stay. Any other takes
      // a new buffer ceiling (0: unchanged; its buffer size and floor are fixed once
      // it runs), and real-time delivery as the block's mode says: a mode of 0 turns
      // it off.
      if (it->kernel) {
        it->enable_flags = block->enable_flags;
      } else {
        if (block->maximum_buffers != 0) it->maximum_buffers = std::max(block->maximum_buffers, it->minimum_buffers);
        it->log_file_mode = (it->log_file_mode & ~tp::kRealTimeMode) | (block->log_file_mode & tp::kRealTimeMode);
      }
    }
    seen = *it;
    if (control_code == kEventTraceControlStop) {
      t.stops.push_back({it->handle, now});
      if (t.stops.size() > kKeptStops) t.stops.erase(t.stops.begin());
      t.sessions.erase(it);
    }
  });
  if (status != 0) return status;
  write_back(properties, *seen);
  if (control_code == kEventTraceControlStop) {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  return 0;
}

std::uint64_t SimEventTracing::open_trace(const TraceLogfile& logfile) {
  if (machine_.faults().check("OpenTraceW")) return kInvalidProcessTraceHandle;
  const std::uint32_t wanted_mode = kProcessTraceModeRealTime | kProcessTraceModeEventRecord;
  if ((logfile.process_trace_mode & wanted_mode) != wanted_mode || !logfile.event_record_callback)
    return kInvalidProcessTraceHandle;
  const std::string name = text::utf16_to_utf8(logfile.logger_name);
  auto session = machine_.with_state(MachineArea::traces, [&](const MachineState& s) -> std::optional<SimTraceSession> {
    for (const auto& x : s.traces.sessions)
      if (x.name == name) return x;
    return std::nullopt;
  });
  if (!session) return kInvalidProcessTraceHandle;
  std::lock_guard lock(mutex_);
  const std::uint64_t trace = next_trace_handle_++;
  consumers_[trace] = Consumer{std::move(*session), logfile.event_record_callback, false, false};
  return trace;
}

std::optional<std::int64_t> SimEventTracing::stop_of(std::uint64_t session_handle) {
  return machine_.with_state(MachineArea::traces, [&](const MachineState& s) -> std::optional<std::int64_t> {
    for (const auto& x : s.traces.sessions)
      if (x.handle == session_handle) return std::nullopt;
    for (const auto& stop : s.traces.stops)
      if (stop.handle == session_handle) return stop.stop_qpc;
    // Stopped so long ago that the stop is no longer kept: everything is past.
    return std::numeric_limits<std::int64_t>::max();
  });
}

std::uint32_t SimEventTracing::process_trace(std::uint64_t trace_handle) {
  if (auto code = machine_.faults().check("ProcessTrace")) return *code;
  Consumer consumer;
  {
    std::lock_guard lock(mutex_);
    auto it = consumers_.find(trace_handle);
    if (it == consumers_.end() || it->second.closed || it->second.processing) return win32::kInvalidHandle;
    it->second.processing = true;
    consumer = it->second;
  }
  auto finish = [&](std::uint32_t status) {
    std::lock_guard lock(mutex_);
    consumers_[trace_handle].processing = false;
    return status;
  };
  const SimTraceSession& info = consumer.session;
  const MachineState machine = machine_.with_state(MachineArea::traces | MachineArea::processes | MachineArea::timer,
                                                   [](const MachineState& s) { return s; });
  // A replay is the whole stream; else the machine's rundown opens it and its own
  // activity follows, made a slice at a time as the clock moves.
  std::vector<SimTraceEvent> pending;
  const bool replay = !info.replay.empty();
  if (replay) {
    auto decoded = decode_replay(info.replay, machine, info.owner_pid, info.start_qpc);
    if (!decoded) return finish(win32::kInvalidData);
    pending = std::move(*decoded);
  } else {
    pending = session_rundown(machine, info);
  }
  std::size_t next = 0;
  std::int64_t made_until = info.start_qpc;
  const std::int64_t frequency = machine.timer.counter_frequency;
  for (;;) {
    const auto stop = stop_of(info.handle);
    const std::int64_t limit = stop ? *stop : now_qpc();
    if (!replay && made_until <= limit) {
      const std::int64_t until = stop ? limit + 1 : limit + frequency * kAmbientSliceMs / 1000;
      auto state = machine_.with_state(MachineArea::traces | MachineArea::processes | MachineArea::timer,
                                       [](const MachineState& s) { return s; });
      auto more = ambient_events(state, info, sim_counter_map(machine_), made_until, until);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(next));
      next = 0;
      for (auto& e : more) pending.push_back(std::move(e));
      made_until = until;
    }
    for (; next < pending.size() && pending[next].stamp <= limit; ++next) {
      const SimTraceEvent& e = pending[next];
      EventRecord record{e.provider, e.opcode, e.version, e.flags, e.pid, e.tid, e.stamp, e.data};
      consumer.callback(record);
    }
    if (stop) return finish(0);
    std::unique_lock lock(mutex_);
    if (consumers_[trace_handle].closed) {
      consumers_[trace_handle].processing = false;
      return 0;
    }
    changed_.wait_for(lock, kStopPoll);
  }
}

std::uint32_t SimEventTracing::close_trace(std::uint64_t trace_handle) {
  if (auto code = machine_.faults().check("CloseTrace")) return *code;
  std::lock_guard lock(mutex_);
  auto it = consumers_.find(trace_handle);
  if (it == consumers_.end()) return win32::kInvalidHandle;
  if (it->second.processing) {
    // ProcessTrace returns at its next look.
    it->second.closed = true;
    changed_.notify_all();
    return 0;
  }
  consumers_.erase(it);
  return 0;
}

Result<json::Value> apply_trace_request(SimMachine& machine, const json::Value& request) {
  if (const json::Value* replay = request.find("replay")) {
    if (!replay->as_string()) return fail("\"replay\" must be the text of a .kevt replay");
    auto header = read_replay_header(*replay->as_string());
    if (!header) return fail(header.error());
    // Its references name processes when a session plays it; here only its form is
    // checked, so that a malformed line is reported to the one who armed it.
    std::size_t lines = 0;
    for (std::string_view rest = *replay->as_string(); !rest.empty();) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      auto parsed = json::parse(line);
      if (!parsed || !parsed->is_object()) return fail("kevt line " + std::to_string(lines + 1) + ": not a JSON object");
      ++lines;
    }
    machine.mutate(MachineArea::traces, [&](MachineState& s) { s.traces.armed_replay = *replay->as_string(); });
    return json::Value::object({{"armed", lines - 1}});
  }
  const json::Value* session = request.find("session");
  const json::Value* lost = request.find("events_lost");
  const json::Value* buffers = request.find("buffers_lost");
  const bool counts_valid = (lost || buffers) && (!lost || lost->as_u64()) && (!buffers || buffers->as_u64());
  if (!session || !session->as_string() || !counts_valid)
    return fail("\"etw\" needs a \"replay\", or a \"session\" and its \"events_lost\" or \"buffers_lost\"");
  bool found = false;
  machine.mutate(MachineArea::traces, [&](MachineState& s) {
    for (auto& x : s.traces.sessions)
      if (x.name == *session->as_string()) {
        if (lost) x.events_lost += static_cast<std::uint32_t>(*lost->as_u64());
        if (buffers) x.buffers_lost += static_cast<std::uint32_t>(*buffers->as_u64());
        found = true;
      }
  });
  if (!found) return fail("no trace session \"" + *session->as_string() + "\" runs");
  json::Value answer = json::Value::object({{"session", *session}});
  if (lost) answer.insert("events_lost", *lost);
  if (buffers) answer.insert("buffers_lost", *buffers);
  return answer;
}

}  // namespace kova::platform::sim
