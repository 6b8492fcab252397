// The real-time rule: once chains are built, processing, the 64-frame redesigns,
// crossfades, switches and the dry-to-wet ramp take no memory, and the route thread
// allocates nothing and takes none of the locks the rest of the engine holds. Every
// allocation of this test binary passes through the counter below; the tests count
// those made on their own thread, or on the route thread while the route runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "dsp/runtime_dsp.h"
#include "route/route_controller.h"
#include "unit/audio/devices/audio_device_test.h"
#include "unit/audio/route/platform_watch.h"

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;
// The thread being watched from outside, and what it allocated while watched.
std::atomic<bool> watching{false};
std::atomic<std::thread::id> watched;
std::atomic<std::size_t> watched_allocations{0};

void count_one() {
  if (counting) ++allocations;
  if (watching.load(std::memory_order_relaxed) && kova::testing::t_platform_depth == 0 &&
      std::this_thread::get_id() == watched.load(std::memory_order_relaxed))
    watched_allocations.fetch_add(1, std::memory_order_relaxed);
}

void* counted_allocation(std::size_t size) {
  count_one();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  count_one();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  count_one();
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

// Threads as the platform makes them, the route thread's identity noted for the watch.
class WatchedThreads final : public platform::Threads {
 public:
  explicit WatchedThreads(platform::Threads& inner) : inner_(inner) {}
  platform::SysResult<std::unique_ptr<platform::Thread>> spawn(const std::string& name, std::size_t stack_size,
                                                               std::function<void()> body) override {
    return inner_.spawn(name, stack_size, [name, body = std::move(body)] {
      if (name == "brumel-audio-route") watched.store(std::this_thread::get_id());
      body();
    });
  }
  platform::SysResult<void> spawn_detached(const std::string& name, std::size_t stack_size,
                                           std::function<void()> body) override {
    return inner_.spawn_detached(name, stack_size, std::move(body));
  }

 private:
  platform::Threads& inner_;
};

class RealtimeRouteTest : public testing::AudioDeviceTest {};
using json::Value;

// Ten seconds of a game's noise through the route with preset switches (a third one
// refused), stalls of the output (dry blocks, refused clocks) and discontinuities.
// Meanwhile this thread holds the route state lock: a route thread that took it would
// stand still, and the machine's time with it.
TEST_F(RealtimeRouteTest, TenSecondsOfRouteAllocateNothingAndTakeNoLockOnTheRouteThread) {
  play(testing::kCable, Value::object({{"signal", "noise"}, {"amplitude", 0.25}}));
  WatchedThreads threads(platform().threads);
  // Inside a platform call the machine may allocate (as Windows does): the watch
  // counts the engine's own code only.
  testing::WatchedRouteSystem watched_system_parts(route_system(platform()), threads);
  const RouteSystem& watched_system = watched_system_parts.system;
  RouteConfig config;
  config.source_endpoint_id = testing::kCable;
  config.output_endpoint_id = testing::kHeadphones;
  config.dsp = default_chain(-3.0);
  auto route = start_route(watched_system, config);
  ASSERT_TRUE(route) << testing::shown(route.error());
  sleep_ms(103);
  auto before = route_runtime_status(*route);
  ASSERT_TRUE(before);
  std::size_t busy = 0;
  {
    // The lock a reader takes: it stays with this thread for the whole watch.
    auto state_lock = route_state_lock(*route).lock();
    watching = true;
    for (int step = 0; step < 20; ++step) {
      sleep_ms(500);
      for (int i = 0; i < (step % 4 == 0 ? 3 : 1); ++i) {
        auto updated = update_route_preset(*route, default_chain(-3.0 - step % 5), std::nullopt);
        if (!updated && updated.error().code == "route_control_busy") ++busy;
      }
      if (step % 5 == 2) {
        audio(Value::object({{"action", "set"}, {"endpoint", testing::kHeadphones}, {"stalled", true}}));
        sleep_ms(40);
        audio(Value::object({{"action", "set"}, {"endpoint", testing::kHeadphones}, {"stalled", false}}));
        audio(Value::object({{"action", "glitch"}, {"endpoint", testing::kCable}, {"kind", "discontinuity"}}));
      }
    }
    watching = false;
  }
  auto after = route_runtime_status(*route);
  ASSERT_TRUE(after);
  EXPECT_EQ(watched_allocations.load(), 0u);
  EXPECT_GE(after->dsp_blocks - before->dsp_blocks, 950u);
  EXPECT_GE(after->playback_clock.rejected_observations, 4u);
  EXPECT_GE(after->playback_clock.original_blocks, 4u);
  EXPECT_GE(after->discontinuities, 4u);
  EXPECT_GE(busy, 5u);
  EXPECT_EQ(after->state, "running");
  auto stopped = stop_route(std::move(*route));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, "stopped");
}

}  // namespace
}  // namespace kova::audio
