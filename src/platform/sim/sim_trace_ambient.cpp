/*
 * Generates the kernel trace events that a simulated machine would produce on its own: driver DPCs
 * and interrupts, thread switches of programs that draw frames, and file reads and writes. Nothing
 * is remembered between calls. Each event's time and random draw are computed from the session's
 * start, the machine state and an event number, so repeating a call gives the same events.
 * session_rundown describes what exists when the session starts, and ambient_events fills one time
 * window, merging the three generators into stamp order.
 */
#include "platform/sim/sim_trace_ambient.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "platform/event_trace.h"

namespace kova::platform::sim {
namespace {

// Streams faster than this are thinned to it: a model, not a flood.
constexpr double kMaxStreamRate = 4000.0;
// Counts live threads only; those after the eighth in a process produce no switch or ready events.
constexpr std::size_t kMaxThreadsPerGame = 8;
constexpr std::uint32_t kFileIoBytes = 64 * 1024;
constexpr std::uint8_t kThreadWaiting = 5;

// Scrambles the bits so that neighbouring event numbers give unrelated draws. Zero maps to zero,
// so a seed should not be left at 0 before mixing.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// A periodic stream: event k at start + (k + phase) / rate seconds.
struct Stream {
  double rate = 0;
  double phase = 0;  // in periods, [0, 1)
  std::uint64_t seed = 0;
};

// Calls emit for the events in [from, to). Numbering runs from the session start, not from the
// window, so adjoining windows neither repeat nor lose an event while the rate stays the same.
// Example: 10,000,000 ticks per second, rate 1000 and phase 0.3 give a period of 10,000 ticks and
// events at start + 3,000, 13,000, 23,000. A window from start + 5,000 to start + 25,000 begins at
// k = ceil(0.5 - 0.3) = 1 and emits two.
template <class Emit>
void each_in(const Stream& stream, std::int64_t start, std::int64_t frequency, std::int64_t from, std::int64_t to,
             Emit&& emit) {
  if (stream.rate <= 0 || to <= from) return;
  const double rate = std::min(stream.rate, kMaxStreamRate);
  const double period = static_cast<double>(frequency) / rate;
  const double first = std::ceil((static_cast<double>(from - start)) / period - stream.phase);
  for (auto k = static_cast<std::int64_t>(std::max(0.0, first));; ++k) {
    const auto stamp = start + static_cast<std::int64_t>((static_cast<double>(k) + stream.phase) * period);
    if (stamp >= to) break;
    // Rounding in the floating-point division can put the first k just before the window.
    if (stamp < from) continue;
    emit(static_cast<std::uint64_t>(k), stamp, mix(stream.seed ^ static_cast<std::uint64_t>(k)));
  }
}

// A routine's duration around its mean: half to one and a half times it, and now and
// then (one in 500) a long one.
double duration_us(double mean, std::uint64_t draw) {
  // The low digits choose the spread and the bits from 20 up choose the long case, so the two
  // hardly depend on each other. With a mean of 10, draw % 1000 = 250 gives 7.5, or 250 when the
  // long case is hit.
  const double spread = 0.5 + static_cast<double>(draw % 1000) / 1000.0;
  return (draw >> 20) % 500 == 0 ? mean * 25.0 : mean * spread;
}

std::int64_t ticks_of_us(double us, std::int64_t frequency) {
  // At least one tick, so a very short routine still ends after it starts.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(us * static_cast<double>(frequency) / 1e6));
}

bool running(const SimProcess& p) { return p.exit_filetime == 0; }

std::u16string file_name_of(const std::string& path) { return text::utf8_to_utf16(path); }

void drivers(const MachineState& s, const SimTraceSession& session, std::int64_t from, std::int64_t to,
             std::vector<SimTraceEvent>& out) {
  const std::int64_t frequency = s.timer.counter_frequency;
  const bool dpc = (session.enable_flags & kernel_flags::kDpc) != 0;
  const bool isr = (session.enable_flags & kernel_flags::kInterrupt) != 0;
  for (std::size_t i = 0; i < s.traces.drivers.size(); ++i) {
    const SimKernelDriver& d = s.traces.drivers[i];
    // Half the image size is used for small drivers to keep addresses inside the image: a size of
    // 0x800 gives offset 0x400, and the largest step below, 15 * 0x40, reaches 0x7C0.
    const std::uint64_t routine_base = d.base + std::min<std::uint64_t>(0x1000, d.size / 2);
    auto emit = [&](std::uint8_t opcode, double mean) {
      return [&, opcode, mean](std::uint64_t k, std::int64_t stamp, std::uint64_t draw) {
        const std::uint8_t op = opcode == 68 && k % 4 == 3 ? 69 : opcode;  // every fourth a timer DPC
        SimTraceEvent e;
        e.provider = kPerfInfoClass;
        e.opcode = op;
        e.stamp = stamp;
        // The event is stamped when the routine ends, and its payload carries the earlier start,
        // which may lie before the window.
        const std::int64_t start = stamp - ticks_of_us(duration_us(mean, draw), frequency);
        e.data = perfinfo_payload(op, static_cast<std::uint64_t>(start), routine_base + (draw % 16) * 0x40);
        out.push_back(std::move(e));
      };
    };
    // Uses i + 1 because mix(0) is 0. The phases below also shift with the index, so drivers of
    // equal rate do not all fire on the same tick.
    const std::uint64_t seed = mix(i + 1) ^ static_cast<std::uint64_t>(session.start_qpc);
    if (dpc) each_in({d.dpc_per_s, 0.13 + 0.07 * static_cast<double>(i), seed}, session.start_qpc, frequency, from, to,
                     emit(68, d.dpc_us));
    if (isr) each_in({d.isr_per_s, 0.41 + 0.05 * static_cast<double>(i), seed ^ 0x5bd1e995}, session.start_qpc,
                     frequency, from, to, emit(d.msi ? 50 : 67, d.isr_us));
  }
}

void game_threads(const MachineState& s, const SimTraceSession& session, std::int64_t from, std::int64_t to,
                  std::vector<SimTraceEvent>& out) {
  const bool cswitch = (session.enable_flags & kernel_flags::kCswitch) != 0;
  const bool ready = (session.enable_flags & kernel_flags::kDispatcher) != 0;
  if (!cswitch && !ready) return;
  const std::int64_t frequency = s.timer.counter_frequency;
  for (const auto& p : s.processes) {
    if (!running(p) || !p.frames || p.frames->frame_ms <= 0) continue;
    std::size_t used = 0;
    for (const auto& t : p.threads) {
      if (t.exit_filetime != 0 || used == kMaxThreadsPerGame) continue;
      ++used;
      // Each frame the thread is woken, waits briefly ready, runs its share of the
      // frame and waits again.
      const double load = std::clamp(t.workload.load, 5.0, 90.0) / 100.0;
      // used is already incremented, so the first thread waits 35 microseconds and the eighth 70.
      const std::int64_t wait = ticks_of_us(30.0 + static_cast<double>(used) * 5.0, frequency);
      // A 10 ms frame at load 50 runs for 5,000 microseconds; the clamp keeps the share between 5
      // and 90 percent of the frame.
      const std::int64_t run = ticks_of_us(p.frames->frame_ms * 1000.0 * load, frequency);
      // The search starts earlier by wait + run because a thread woken before the window may still
      // be switched in or out inside it. The add function then drops whichever of the three stamps
      // fall outside, and the neighbouring window emits those.
      each_in({1000.0 / p.frames->frame_ms, 0.05 * static_cast<double>(used), t.tid}, session.start_qpc, frequency,
              from - wait - run, to, [&](std::uint64_t, std::int64_t at, std::uint64_t) {
                auto add = [&](std::int64_t stamp, std::uint8_t opcode, std::vector<std::uint8_t> data) {
                  if (stamp < from || stamp >= to) return;
                  SimTraceEvent e;
                  e.provider = kThreadClass;
                  e.opcode = opcode;
                  e.pid = p.pid;
                  e.tid = t.tid;
                  e.stamp = stamp;
                  e.data = std::move(data);
                  out.push_back(std::move(e));
                };
                if (ready) add(at, 50, ready_payload(t.tid, 0));
                if (cswitch) {
                  // Thread 0 stands on the other side of both switches: it gives way to this
                  // thread here and takes over again after the run.
                  add(at + wait, 36, cswitch_payload(t.tid, 0, kThreadWaiting));
                  add(at + wait + run, 36, cswitch_payload(0, t.tid, kThreadWaiting));
                }
              });
    }
  }
}

void file_io(const MachineState& s, const SimTraceSession& session, std::int64_t from, std::int64_t to,
             std::vector<SimTraceEvent>& out) {
  if ((session.enable_flags & (kernel_flags::kFileIoInit | 0x2000000u)) == 0) return;
  const std::int64_t frequency = s.timer.counter_frequency;
  for (const auto& p : s.processes) {
    if (!running(p) || p.threads.empty()) continue;
    const std::uint32_t tid = p.threads.front().tid;
    auto emit = [&](std::uint8_t opcode) {
      return [&, opcode](std::uint64_t, std::int64_t stamp, std::uint64_t) {
        SimTraceEvent e;
        e.provider = kFileIoClass;
        e.opcode = opcode;
        e.version = 3;
        e.pid = p.pid;
        e.tid = tid;
        e.stamp = stamp;
        e.data = file_io_payload(3, false, tid, kFileIoBytes);
        out.push_back(std::move(e));
      };
    };
    // Bytes per second become events of 64 KiB each: 6,553,600 bytes per second is 100 events per
    // second. Above 262,144,000 the stream limit applies, and the traced bytes fall short of the
    // configured rate.
    each_in({p.io_rate.read_bytes_per_s / kFileIoBytes, 0.3, p.pid}, session.start_qpc, frequency, from, to,
            emit(67));
    each_in({p.io_rate.write_bytes_per_s / kFileIoBytes, 0.7, p.pid ^ 0xabcdef}, session.start_qpc, frequency, from,
            to, emit(68));
  }
}

}  // namespace

// Lists loaded drivers and live threads as they stand in s, all stamped with the session start, so
// a reader can match later addresses and thread ids to them.
std::vector<SimTraceEvent> session_rundown(const MachineState& s, const SimTraceSession& session) {
  std::vector<SimTraceEvent> out;
  if (session.enable_flags & kernel_flags::kImageLoad) {
    for (const auto& d : s.traces.drivers) {
      SimTraceEvent e;
      e.provider = kImageClass;
      e.opcode = 3;
      e.version = 3;
      e.stamp = session.start_qpc;
      e.data = image_payload(d.base, d.size, 0, file_name_of(d.path));
      out.push_back(std::move(e));
    }
  }
  if (session.enable_flags & kernel_flags::kThread) {
    for (const auto& p : s.processes) {
      if (!running(p)) continue;
      for (const auto& t : p.threads) {
        if (t.exit_filetime != 0) continue;
        SimTraceEvent e;
        e.provider = kThreadClass;
        e.opcode = 3;
        e.version = 3;
        e.pid = p.pid;
        e.tid = t.tid;
        e.stamp = session.start_qpc;
        e.data = thread_payload(p.pid, t.tid);
        out.push_back(std::move(e));
      }
    }
  }
  return out;
}

std::vector<SimTraceEvent> ambient_events(const MachineState& s, const SimTraceSession& session,
                                          std::int64_t from_qpc, std::int64_t to_qpc) {
  std::vector<SimTraceEvent> out;
  if (!session.kernel || to_qpc <= from_qpc) return out;
  drivers(s, session, from_qpc, to_qpc, out);
  game_threads(s, session, from_qpc, to_qpc, out);
  file_io(s, session, from_qpc, to_qpc, out);
  // The generators append one after another, so the list is out of order until here. Stability
  // keeps equal stamps in generator order, which makes the result repeatable.
  std::stable_sort(out.begin(), out.end(),
                   [](const SimTraceEvent& a, const SimTraceEvent& b) { return a.stamp < b.stamp; });
  return out;
}

}  // namespace kova::platform::sim
