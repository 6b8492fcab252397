#include "route/route_state.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

namespace kova::audio {
namespace {

static_assert(std::is_trivially_copyable_v<RouteBlockCounters>);

constexpr int kTornCopyRetries = 64;

std::unexpected<EngineError> lock_failure() { return engine_fail("route_state_lock", "实时音频链路状态锁损坏"); }

}  // namespace

void RouteBlockCounters::set_last_error(std::string_view code) {
  last_error.fill('\0');
  std::copy_n(code.begin(), std::min(code.size(), last_error.size() - 1), last_error.begin());
}

SharedRouteState::SharedRouteState(const RouteConfig& config) {
  texts_.source_endpoint_id = config.source_endpoint_id;
  texts_.output_endpoint_id = config.output_endpoint_id;
  texts_.sample_rate = config.sample_rate;
  publish(RouteBlockCounters{});
}

void SharedRouteState::publish(const RouteBlockCounters& counters) {
  if (lock_.poisoned()) return;
  std::array<std::uint64_t, kWords> words{};
  std::memcpy(words.data(), &counters, sizeof counters);
  // Odd while the words change: a reader that sees it, or sees it move, retries.
  const std::uint64_t start = sequence_.load(std::memory_order_relaxed);
  sequence_.store(start + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_relaxed);
  sequence_.store(start + 2, std::memory_order_release);
  last_published_ = counters;
}

void SharedRouteState::publish_queue_overflow() {
  RouteBlockCounters counters = last_published_;
  counters.queue_overflows = 1;
  publish(counters);
}

bool SharedRouteState::try_read_counters(RouteBlockCounters& out) const {
  const std::uint64_t before = sequence_.load(std::memory_order_acquire);
  if (before % 2 != 0) return false;
  std::array<std::uint64_t, kWords> words{};
  for (std::size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (sequence_.load(std::memory_order_relaxed) != before) return false;
  // The counters are trivially copyable (asserted above): their bytes are the value.
  std::memcpy(static_cast<void*>(&out), words.data(), sizeof out);
  return true;
}

RouteBlockCounters SharedRouteState::read_counters() {
  RouteBlockCounters out;
  for (int i = 0; i < kTornCopyRetries; ++i)
    if (try_read_counters(out)) return out;
  // A writer this busy finishes each publication quickly: keep trying, yielding.
  while (!try_read_counters(out)) std::this_thread::yield();
  return out;
}

EngineResult<RouteRuntimeState> SharedRouteState::copy() {
  auto guard = lock_.lock();
  if (guard.poisoned()) return lock_failure();
  RouteRuntimeState out = texts_;
  const RouteBlockCounters c = read_counters();
  out.mode = c.active ? "active" : "bypass";
  out.playback_clock = PlaybackClockStats{c.trusted,          c.trusted_observations, c.rejected_observations,
                                          c.original_blocks, c.late_blocks,          c.invalid_dsp_blocks,
                                          std::nullopt};
  if (c.last_error[0] != '\0') out.playback_clock.last_error = std::string(c.last_error.data());
  out.frames_processed = c.frames_processed;
  out.discontinuities = c.discontinuities;
  out.queue_overflows = c.queue_overflows;
  out.output_underflows = c.output_underflows;
  out.queue_frames = c.queue_frames;
  out.queue_high_watermark_frames = c.queue_high_watermark_frames;
  out.estimated_latency_ms = c.estimated_latency_ms;
  out.dsp_cpu_percent = c.dsp_cpu_percent;
  out.dsp_blocks = c.dsp_blocks;
  out.dsp_processing_micros = c.dsp_processing_micros;
  out.dsp_max_block_micros = c.dsp_max_block_micros;
  out.dsp_p50_block_micros = c.dsp_p50_block_micros;
  out.dsp_p95_block_micros = c.dsp_p95_block_micros;
  out.dsp_p99_block_micros = c.dsp_p99_block_micros;
  out.dsp_deadline_misses = c.dsp_deadline_misses;
  out.captured_peak = c.captured_peak;
  return out;
}

void report_route_state(SharedRouteState& shared, std::string_view state, std::string_view mode) {
  auto guard = shared.lock_.lock();
  if (guard.poisoned()) return;
  shared.texts_.state = std::string(state);
  shared.texts_.runtime = "native_shared_wasapi_route_runtime";
  RouteBlockCounters counters = shared.last_published_;
  counters.active = mode == "active";
  if (state != "running") counters.trusted = false;
  shared.publish(counters);
}

void route_exit_report(SharedRouteState& shared, const EngineError& error) {
  auto guard = shared.lock_.lock();
  if (guard.poisoned()) return;
  shared.texts_.state = "failed";
  shared.texts_.error_code = error.code;
  shared.texts_.error_message = error.message;
  shared.texts_.runtime = "native_shared_wasapi_route_runtime_failed";
  RouteBlockCounters counters = shared.last_published_;
  counters.active = false;
  counters.trusted = false;
  shared.publish(counters);
}

}  // namespace kova::audio
