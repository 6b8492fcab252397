// The kernel traces' event callbacks, which run on the consumer thread once per event
// under their state's lock: the long-frame callback with 200 kernel images and 64
// game threads (switches, ready events, interrupts, file I/O), and the DPC/ISR
// callback with the same images at 100,000 events a second.
//
//   kernel_trace_bench [events]
//
// Prints ns per event against the 2-µs budget, and against a plain loop over the same
// events, timed in turn with each callback in blocks of 10,000 (CPU time of this
// thread): under a lock, the event's fields copied out of its data, the address of a
// DPC or interrupt looked up among the 200 images by binary search, a count per thread
// or image bumped in a hash map and a 32-byte sample kept. And the DPC callback's share of one core at 100,000 events a second.
// Exits 1 when a figure is over its budget.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "bench_figures.h"
#include "bench_timing.h"
#include "measure/trace/etw_dpc.h"
#include "measure/trace/long_frame_system_trace.h"

namespace {

using kova::measure::kFileIoClass;
using kova::measure::kImageClass;
using kova::measure::kPerfInfoClass;
using kova::measure::kThreadClass;
using kova::platform::EventRecord;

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

// The least a callback does with an event: its fields read under the state's lock,
// an address placed among the images, a count kept and a sample of 32 bytes recorded.
class PlainConsumer {
 public:
  PlainConsumer() {
    for (const auto& image : images()) starts_.push_back(image.base);
  }
  void operator()(const EventRecord& r) {
    std::lock_guard lock(mutex_);
    std::uint32_t word = 0;
    std::uint64_t address = 0;
    if (r.user_data.size() >= 16) std::memcpy(&address, r.user_data.data() + 8, sizeof address);
    if (r.user_data.size() >= 4) std::memcpy(&word, r.user_data.data(), sizeof word);
    const auto image = std::upper_bound(starts_.begin(), starts_.end(), address) - starts_.begin();
    ++counts_[r.provider == kPerfInfoClass ? static_cast<std::uint64_t>(image) : word];
    samples_.push_back({r.timestamp, address, word, static_cast<std::uint32_t>(image)});
  }
  std::size_t size() const { return counts_.size(); }

 private:
  std::mutex mutex_;
  std::vector<std::uint64_t> starts_;
  std::unordered_map<std::uint64_t, std::uint64_t> counts_;
  struct Sample {
    std::int64_t at;
    std::uint64_t address;
    std::uint32_t word, image;
  };
  std::vector<Sample> samples_;
};

// Ns per event of `callback` and of the plain consumer, in blocks of 10,000 in turn.
template <class F>
kova::bench::Interleaved ns_per_event(const std::vector<Prepared>& events, F&& callback, PlainConsumer& plain) {
  constexpr std::size_t kBlock = 10'000;
  double ours = 0, anchor = 0;
  for (std::size_t at = 0; at < events.size(); at += kBlock) {
    const std::size_t end = std::min(events.size(), at + kBlock);
    double begin = kova::bench::thread_cpu_seconds();
    for (std::size_t i = at; i < end; ++i) callback(events[i].record);
    ours += (kova::bench::thread_cpu_seconds() - begin) * 1e9;
    begin = kova::bench::thread_cpu_seconds();
    for (std::size_t i = at; i < end; ++i) plain(events[i].record);
    anchor += (kova::bench::thread_cpu_seconds() - begin) * 1e9;
  }
  const auto n = static_cast<double>(events.size());
  return {ours / n, anchor / n};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::bench;
  const std::size_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  Verdicts verdicts;

  kova::measure::LongFrameTrace long_frame;
  kova::measure::CpuSchedulingCollector cpu(kGamePid);
  kova::measure::FileIoCollector io(kGamePid);
  for (std::uint32_t t = 0; t < 64; ++t) {
    cpu.add_live_thread(kFirstThread + t);
    io.set_owner(kFirstThread + t, kGamePid);
  }
  long_frame.slot = kova::measure::LongFrameTraceState{images(), {}, std::move(cpu), std::move(io), 10'000'000};
  auto mix = long_frame_events(events);
  PlainConsumer plain_mix;
  const Interleaved long_frame_ns = ns_per_event(
      mix, [&](const EventRecord& r) { kova::measure::long_frame_event_callback(long_frame, r); }, plain_mix);

  kova::measure::DpcIsrTrace dpc;
  dpc.slot = kova::measure::DpcIsrSession{images(), {}, {}, {}, 10'000'000};
  std::vector<Prepared> dpcs;
  dpcs.reserve(events);
  for (std::size_t i = 0; i < events; ++i) dpcs.push_back(perfinfo(i, static_cast<std::int64_t>(1'000'000 + i * 100)));
  for (auto& p : dpcs) p.record.user_data = p.data;
  PlainConsumer plain_dpcs;
  const Interleaved dpc_ns = ns_per_event(
      dpcs, [&](const EventRecord& r) { kova::measure::dpc_isr_event_callback(dpc, r); }, plain_dpcs);
  if (plain_mix.size() == 0 || plain_dpcs.size() == 0) {
    return verdicts.stop("kernel trace callbacks", "the plain loop saw no event");
  }

  const auto judge = [&](const std::string& what, const Interleaved& ns, double ratio_budget) {
    verdicts.at_most(what + ", ns per event", ns.ours, "ns", "the callback's 2-us limit", kBudgetNs);
    verdicts.ratio_at_most(what + ", against a plain loop", ns.ours, ns.anchor,
                           "a locked field read, image search, count and kept sample per event, " + figure_text(ns.anchor, "ns") +
                               "; ours " + figure_text(ns.ours, "ns"),
                           ratio_budget);
  };
  judge("long-frame callback (200 images, 64 game threads)", long_frame_ns, 3.0);
  judge("DPC/ISR callback (200 images)", dpc_ns, 3.5);
  std::printf("DPC/ISR callback at 100,000 events/s: %.2f%% of a core\n", dpc_ns.ours * 100'000 / 1e9 * 100);
  return verdicts.exit_code();
}
