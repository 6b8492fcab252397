// The real-time rule: once chains are built, processing, the 64-frame redesigns,
// crossfades, switches and the dry-to-wet ramp take no memory. Every allocation of
// this test binary passes through the counter below; the test counts those made on
// its own thread while the route's work runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "dsp/runtime_dsp.h"

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* counted_allocation(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
// The same count for the other tests of this binary that prove a path allocation-free.
namespace kova::testing {
void count_allocations_on_this_thread(bool on) {
  counting = on;
  if (on) allocations = 0;
}
std::size_t allocations_counted_on_this_thread() { return allocations; }
}  // namespace kova::testing

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kova::audio {
namespace {

BasicDsp default_chain(double preamp_db) {
  BasicDsp dsp{preamp_db, {}, true, -1.0, {}};
  for (double f : {60.0, 150.0, 400.0, 1000.0, 2500.0, 5000.0, 9000.0, 14000.0}) dsp.filters.push_back({f, 1.0, 2.0});
  for (double f : {100.0, 800.0, 3000.0, 8000.0}) dsp.dynamic_bands.push_back({f, 1.4, -30.0, -6.0});
  return dsp;
}

TEST(RealtimeAllocationTest, TenSecondsOfBlocksWithSwitchesAndDryBlocksTakeNoMemory) {
  constexpr std::size_t kFrames = 480;
  constexpr std::uint32_t kRate = 48000;
  // Everything the route holds is made before it runs.
  std::vector<DspChain> arriving;
  // Every other chain carries the reference mask, whose FFTs run every 128 frames.
  const RealtimeReference reference{std::nullopt, {-30, -28, -27, -27, -29, -33, -38}, {1, 1, 1, 1, 1, 0.5, 0.25},
                                    6.0, -70, 1.0, 10, 200};
  for (int i = 0; i < 20; ++i)
    arriving.push_back(*build_dsp_chain(default_chain(-3.0 - (i % 4)),
                                        i % 2 ? std::optional(reference) : std::nullopt, kRate));
  DspChain current = *build_dsp_chain(default_chain(-3.0), std::nullopt, kRate);
  std::optional<PresetTransition> slot;
  std::vector<float> captured(2 * kFrames), work(2 * kFrames), dry(2 * kFrames), scratch(2 * kFrames);
  DryWetRamp ramp = new_dry_wet_ramp(kRate);
  DryDelayLine delay;
  std::uint32_t seed = 7;

  counting = true;
  std::size_t processed = 0;
  for (std::size_t block = 0; block < 10 * kRate / kFrames; ++block) {
    for (float& v : captured) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    if (block % 50 == 10 && !arriving.empty()) {
      switch_dsp_chain(current, slot, std::move(arriving.back()));
      arriving.pop_back();
    }
    std::copy(captured.begin(), captured.end(), work.begin());
    const bool processed_ok = crossfade_preset_transition(current, slot, work, scratch, kFrames).has_value();
    delay.delay(captured, dry, current.latency_frames());
    // Every 37th block misses its deadline and goes out dry.
    if (ramp_dry_to_wet(ramp, dry, work, processed_ok && block % 37 != 0)) ++processed;
  }
  counting = false;
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(processed, 900u);
}

}  // namespace
}  // namespace kova::audio
