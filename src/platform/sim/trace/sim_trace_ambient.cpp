#include "platform/sim/trace/sim_trace_ambient.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "platform/event_trace.h"
#include "platform/sim/trace/sim_stutter_causes.h"

namespace kova::platform::sim {
namespace {

// Streams faster than this are thinned to it: a model, not a flood.
constexpr double kMaxStreamRate = 4000.0;
constexpr std::size_t kMaxThreadsPerGame = 8;
constexpr std::uint32_t kFileIoBytes = 64 * 1024;
constexpr std::uint8_t kThreadWaiting = 5;
// A driver's DPC storm that holds up a frame: one DPC every 100 µs, each running
// 150 to 450 µs (they overlap on the processors).
constexpr double kStormDpcPeriodUs = 100.0;
constexpr double kStormDpcShortestUs = 150.0;
constexpr std::uint64_t kStormDpcSpreadUs = 300;
// A process's burst of reads that holds up a frame: a 64 KiB read every 250 µs.
constexpr double kBurstReadPeriodUs = 250.0;
// How far beyond a slice the caused stutters are looked for: a frame's thread
// cycle that begins before a stutter or after it is shaped by it too.
constexpr std::int64_t kStutterMarginMs = 1000;

using CausedStutters = std::vector<SimCausedStutter>;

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
    if (stamp < from) continue;
    emit(static_cast<std::uint64_t>(k), stamp, mix(stream.seed ^ static_cast<std::uint64_t>(k)));
  }
}

// A routine's duration around its mean: half to one and a half times it, and now and
// then (one in 500) a long one.
double duration_us(double mean, std::uint64_t draw) {
  const double spread = 0.5 + static_cast<double>(draw % 1000) / 1000.0;
  return (draw >> 20) % 500 == 0 ? mean * 25.0 : mean * spread;
}

std::int64_t ticks_of_us(double us, std::int64_t frequency) {
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(us * static_cast<double>(frequency) / 1e6));
}

bool running(const SimProcess& p) { return p.exit_filetime == 0; }

bool same_name(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

bool driver_file_is(const SimKernelDriver& d, std::string_view file_name) {
  const auto separator = d.path.find_last_of("\\/");
  return same_name(separator == std::string::npos ? d.path : d.path.substr(separator + 1), file_name);
}

// Stamps every `period_us` from the stutter's start up to its end that fall in
// [from, to), each with its index from the start.
template <class Emit>
void each_during(const SimCausedStutter& stutter, double period_us, std::int64_t frequency, std::int64_t from,
                 std::int64_t to, Emit&& emit) {
  const std::int64_t step = ticks_of_us(period_us, frequency);
  const std::int64_t first = std::max<std::int64_t>(0, (from - stutter.start_qpc + step - 1) / step);
  for (std::int64_t k = first;; ++k) {
    const std::int64_t stamp = stutter.start_qpc + k * step;
    if (stamp >= stutter.end_qpc || stamp >= to) break;
    if (stamp >= from) emit(static_cast<std::uint64_t>(k), stamp);
  }
}

SimTraceEvent perfinfo_event(std::uint8_t opcode, std::int64_t stamp, std::int64_t ran_ticks, std::uint64_t routine) {
  SimTraceEvent e;
  e.provider = kPerfInfoClass;
  e.opcode = opcode;
  e.stamp = stamp;
  e.data = perfinfo_payload(opcode, static_cast<std::uint64_t>(stamp - ran_ticks), routine);
  return e;
}

std::u16string file_name_of(const std::string& path) { return text::utf8_to_utf16(path); }

void drivers(const MachineState& s, const SimTraceSession& session, const CausedStutters& stutters,
             std::int64_t from, std::int64_t to, std::vector<SimTraceEvent>& out) {
  const std::int64_t frequency = s.timer.counter_frequency;
  const bool dpc = (session.enable_flags & kernel_flags::kDpc) != 0;
  const bool isr = (session.enable_flags & kernel_flags::kInterrupt) != 0;
  for (std::size_t i = 0; i < s.traces.drivers.size(); ++i) {
    const SimKernelDriver& d = s.traces.drivers[i];
    const std::uint64_t routine_base = d.base + std::min<std::uint64_t>(0x1000, d.size / 2);
    auto emit = [&](std::uint8_t opcode, double mean) {
      return [&, opcode, mean](std::uint64_t k, std::int64_t stamp, std::uint64_t draw) {
        const std::uint8_t op = opcode == 68 && k % 4 == 3 ? 69 : opcode;  // every fourth a timer DPC
        out.push_back(perfinfo_event(op, stamp, ticks_of_us(duration_us(mean, draw), frequency),
                                     routine_base + (draw % 16) * 0x40));
      };
    };
    const std::uint64_t seed = mix(i + 1) ^ static_cast<std::uint64_t>(session.start_qpc);
    if (dpc) each_in({d.dpc_per_s, 0.13 + 0.07 * static_cast<double>(i), seed}, session.start_qpc, frequency, from, to,
                     emit(68, d.dpc_us));
    if (isr) each_in({d.isr_per_s, 0.41 + 0.05 * static_cast<double>(i), seed ^ 0x5bd1e995}, session.start_qpc,
                     frequency, from, to, emit(d.msi ? 50 : 67, d.isr_us));
    if (!dpc) continue;
    for (const SimCausedStutter& stutter : stutters) {
      if (stutter.cause.kind != SimStutterCauseKind::dpc || !driver_file_is(d, stutter.cause.subject)) continue;
      each_during(stutter, kStormDpcPeriodUs, frequency, from, to, [&](std::uint64_t k, std::int64_t stamp) {
        const std::uint64_t draw = mix(seed ^ static_cast<std::uint64_t>(stutter.start_qpc) ^ (k << 20));
        const double ran_us = kStormDpcShortestUs + static_cast<double>(draw % kStormDpcSpreadUs);
        out.push_back(perfinfo_event(68, stamp, ticks_of_us(ran_us, frequency), routine_base + (draw % 16) * 0x40));
      });
    }
  }
}

void game_threads(const MachineState& s, const SimTraceSession& session, const CausedStutters& stutters,
                  std::int64_t from, std::int64_t to, std::vector<SimTraceEvent>& out) {
  const bool cswitch = (session.enable_flags & kernel_flags::kCswitch) != 0;
  const bool ready = (session.enable_flags & kernel_flags::kDispatcher) != 0;
  if (!cswitch && !ready) return;
  const std::int64_t frequency = s.timer.counter_frequency;
  for (const auto& p : s.processes) {
    if (!running(p) || !p.frames || p.frames->frame_ms <= 0) continue;
    // A stutter that keeps the game's threads from a processor: each thread is readied
    // at its start and switched in only at its end; the frame cycles around it do
    // not happen.
    std::vector<const SimCausedStutter*> held;
    for (const SimCausedStutter& stutter : stutters)
      if (stutter.pid == p.pid && stutter.cause.kind == SimStutterCauseKind::ready_wait) held.push_back(&stutter);
    const auto cycle = static_cast<std::int64_t>(p.frames->frame_ms * static_cast<double>(frequency) / 1000);
    auto in_held = [&](std::int64_t at) {
      return std::ranges::any_of(held, [&](const SimCausedStutter* h) {
        return at >= h->start_qpc - cycle && at < h->end_qpc + cycle;
      });
    };
    std::size_t used = 0;
    for (const auto& t : p.threads) {
      if (t.exit_filetime != 0 || used == kMaxThreadsPerGame) continue;
      ++used;
      // Each frame the thread is woken, waits briefly ready, runs its share of the
      // frame and waits again.
      const double load = std::clamp(t.workload.load, 5.0, 90.0) / 100.0;
      const std::int64_t wait = ticks_of_us(30.0 + static_cast<double>(used) * 5.0, frequency);
      const std::int64_t run = ticks_of_us(p.frames->frame_ms * 1000.0 * load, frequency);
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
      // Readied at `at`, switched in after `waited`, out again after its run.
      auto run_cycle = [&](std::int64_t at, std::int64_t waited) {
        if (ready) add(at, 50, ready_payload(t.tid, 0));
        if (cswitch) {
          add(at + waited, 36, cswitch_payload(t.tid, 0, kThreadWaiting));
          add(at + waited + run, 36, cswitch_payload(0, t.tid, kThreadWaiting));
        }
      };
      each_in({1000.0 / p.frames->frame_ms, 0.05 * static_cast<double>(used), t.tid}, session.start_qpc, frequency,
              from - wait - run, to, [&](std::uint64_t, std::int64_t at, std::uint64_t) {
                if (!in_held(at)) run_cycle(at, wait);
              });
      for (const SimCausedStutter* h : held) run_cycle(h->start_qpc, h->end_qpc - h->start_qpc);
    }
  }
}

void file_io(const MachineState& s, const SimTraceSession& session, const CausedStutters& stutters,
             std::int64_t from, std::int64_t to, std::vector<SimTraceEvent>& out) {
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
    each_in({p.io_rate.read_bytes_per_s / kFileIoBytes, 0.3, p.pid}, session.start_qpc, frequency, from, to,
            emit(67));
    each_in({p.io_rate.write_bytes_per_s / kFileIoBytes, 0.7, p.pid ^ 0xabcdef}, session.start_qpc, frequency, from,
            to, emit(68));
    for (const SimCausedStutter& stutter : stutters)
      if (stutter.cause.kind == SimStutterCauseKind::file_io && same_name(p.exe_name, stutter.cause.subject))
        each_during(stutter, kBurstReadPeriodUs, frequency, from, to,
                    [&, read = emit(67)](std::uint64_t k, std::int64_t stamp) { read(k, stamp, 0); });
  }
}

}  // namespace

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
                                          const SimCounterMap& counter, std::int64_t from_qpc,
                                          std::int64_t to_qpc) {
  std::vector<SimTraceEvent> out;
  if (!session.kernel || to_qpc <= from_qpc) return out;
  const std::int64_t margin = s.timer.counter_frequency * kStutterMarginMs / 1000;
  const CausedStutters stutters = caused_stutters(s, counter, from_qpc - margin, to_qpc + margin);
  drivers(s, session, stutters, from_qpc, to_qpc, out);
  game_threads(s, session, stutters, from_qpc, to_qpc, out);
  file_io(s, session, stutters, from_qpc, to_qpc, out);
  std::stable_sort(out.begin(), out.end(),
                   [](const SimTraceEvent& a, const SimTraceEvent& b) { return a.stamp < b.stamp; });
  return out;
}

}  // namespace kova::platform::sim
