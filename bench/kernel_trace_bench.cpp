// The kernel traces' event callbacks, which run on the consumer thread once per event
// under their state's lock: the long-frame callback with 200 kernel images and 64
// game threads (switches, ready events, interrupts, file I/O), and the DPC/ISR
// callback with the same images at 100,000 events a second.
//
//   kernel_trace_bench [events]
//
// Prints ns per event against the 2-µs budget, and the DPC callback's share of one
// core at 100,000 events a second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "measure/trace/etw_dpc.h"
#include "measure/trace/long_frame_system_trace.h"

namespace {

using kova::measure::kFileIoClass;
using kova::measure::kImageClass;
using kova::measure::kPerfInfoClass;
using kova::measure::kThreadClass;
using kova::platform::EventRecord;
using Steady = std::chrono::steady_clock;

constexpr double kBudgetNs = 2000.0;
constexpr std::uint64_t kFirstImage = 0xFFFFF80000000000ULL;
constexpr std::uint64_t kImageSize = 0x100000;
constexpr std::uint32_t kGamePid = 4242;
constexpr std::uint32_t kFirstThread = 9000;

struct Prepared {
  EventRecord record;
  std::vector<std::uint8_t> data;
};

template <class T>
void put(std::vector<std::uint8_t>& data, std::size_t at, T value) {
  if (data.size() < at + sizeof(T)) data.resize(at + sizeof(T));
  std::memcpy(data.data() + at, &value, sizeof(T));
}

std::vector<kova::measure::KernelImageRange> images() {
  std::vector<kova::measure::KernelImageRange> out;
  for (std::uint64_t i = 0; i < 200; ++i)
    out.push_back({kFirstImage + i * kImageSize, kImageSize, "driver" + std::to_string(i) + ".sys"});
  return out;
}

// A DPC in one of the images, spread over all of them.
Prepared perfinfo(std::uint64_t i, std::int64_t stamp) {
  Prepared p;
  put<std::uint64_t>(p.data, 0, static_cast<std::uint64_t>(stamp - 200));
  put<std::uint64_t>(p.data, 8, kFirstImage + (i % 200) * kImageSize + 0x40);
  p.record = {kPerfInfoClass, static_cast<std::uint8_t>(i % 3 == 0 ? 67 : 68), 2, 0, 0, 0, stamp, {}};
  return p;
}

// The long-frame mix: per four events a switch, a ready event, an interrupt and a
// file read.
std::vector<Prepared> long_frame_events(std::size_t count) {
  std::vector<Prepared> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto stamp = static_cast<std::int64_t>(1'000'000 + i * 10);
    const auto thread = kFirstThread + static_cast<std::uint32_t>(i % 64);
    Prepared p;
    switch (i % 4) {
      case 0:
        put<std::uint32_t>(p.data, 0, thread);
        put<std::uint32_t>(p.data, 4, kFirstThread + static_cast<std::uint32_t>((i + 1) % 64));
        put<std::uint8_t>(p.data, 14, i % 8 == 0 ? 1 : 5);
        put<std::uint64_t>(p.data, 16, 0);
        p.record = {kThreadClass, 36, 2, 0, 0, 0, stamp, {}};
        break;
      case 1:
        put<std::uint32_t>(p.data, 0, thread);
        put<std::uint32_t>(p.data, 4, 0);
        p.record = {kThreadClass, 50, 2, 0, 0, 0, stamp, {}};
        break;
      case 2: p = perfinfo(i, stamp); break;
      default:
        put<std::uint32_t>(p.data, 32, thread);
        put<std::uint32_t>(p.data, 36, 4096);
        put<std::uint64_t>(p.data, 40, 0);
        p.record = {kFileIoClass, 67, 3, 0, 0, thread, stamp, {}};
        break;
    }
    out.push_back(std::move(p));
  }
  for (auto& p : out) p.record.user_data = p.data;
  return out;
}

template <class F>
double ns_per_event(std::vector<Prepared>& events, F&& callback) {
  const auto begin = Steady::now();
  for (const auto& p : events) callback(p.record);
  const auto elapsed = std::chrono::duration<double, std::nano>(Steady::now() - begin).count();
  return elapsed / static_cast<double>(events.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;

  kova::measure::LongFrameTrace long_frame;
  kova::measure::CpuSchedulingCollector cpu(kGamePid);
  kova::measure::FileIoCollector io(kGamePid);
  for (std::uint32_t t = 0; t < 64; ++t) {
    cpu.add_live_thread(kFirstThread + t);
    io.set_owner(kFirstThread + t, kGamePid);
  }
  long_frame.slot = kova::measure::LongFrameTraceState{images(), {}, std::move(cpu), std::move(io), 10'000'000};
  auto mix = long_frame_events(events);
  const double long_frame_ns =
      ns_per_event(mix, [&](const EventRecord& r) { kova::measure::long_frame_event_callback(long_frame, r); });

  kova::measure::DpcIsrTrace dpc;
  dpc.slot = kova::measure::DpcIsrSession{images(), {}, {}, {}, 10'000'000};
  std::vector<Prepared> dpcs;
  dpcs.reserve(events);
  for (std::size_t i = 0; i < events; ++i) dpcs.push_back(perfinfo(i, static_cast<std::int64_t>(1'000'000 + i * 100)));
  for (auto& p : dpcs) p.record.user_data = p.data;
  const double dpc_ns = ns_per_event(dpcs, [&](const EventRecord& r) { kova::measure::dpc_isr_event_callback(dpc, r); });

  std::printf("long-frame callback (200 images, 64 game threads): %.0f ns per event (budget %.0f ns)%s\n",
              long_frame_ns, kBudgetNs, long_frame_ns <= kBudgetNs ? "" : "  OVER BUDGET");
  std::printf("DPC/ISR callback (200 images): %.0f ns per event (budget %.0f ns)%s; at 100,000 events/s %.2f%% of a core\n",
              dpc_ns, kBudgetNs, dpc_ns <= kBudgetNs ? "" : "  OVER BUDGET", dpc_ns * 100'000 / 1e9 * 100);
  return long_frame_ns <= kBudgetNs && dpc_ns <= kBudgetNs ? 0 : 1;
}
