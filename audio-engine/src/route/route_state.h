#pragma once
// What the route controller, the route thread and the status report share: the
// start configuration, and the runtime state the route thread publishes. The route
// thread never waits on a lock: its per-block counters go out under a sequence
// counter (a reader retries a torn copy), and only the texts that change at the
// start and the end of a route sit behind the poisonable route state lock. A
// poisoned lock fails every copy with "route_state_lock"; writers then skip.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dsp/dsp_params.h"
#include "dsp/realtime_reference.h"
#include "engine/engine_error.h"
#include "engine/poisonable_lock.h"

namespace kova::audio {

struct RouteConfig {
  std::string source_endpoint_id;
  std::string output_endpoint_id;
  BasicDsp dsp;
  std::optional<RealtimeReference> reference;
  std::uint64_t buffer_hns = 100000;
  std::uint32_t sample_rate = 48000;
  bool test_signal = false;
};

struct PlaybackClockStats {
  bool trusted = false;
  std::uint64_t trusted_observations = 0;
  std::uint64_t rejected_observations = 0;
  std::uint64_t original_blocks = 0;
  std::uint64_t late_blocks = 0;
  std::uint64_t invalid_dsp_blocks = 0;
  std::optional<std::string> last_error;
  bool operator==(const PlaybackClockStats&) const = default;
};

struct RouteRuntimeState {
  std::string source_endpoint_id;
  std::string output_endpoint_id;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  PlaybackClockStats playback_clock;
  std::string state = "starting";
  std::string mode = "bypass";
  std::string runtime = "native_shared_wasapi_route_starting";
  std::uint64_t frames_processed = 0;
  std::uint64_t discontinuities = 0;
  std::uint64_t queue_overflows = 0;
  std::uint64_t output_underflows = 0;
  std::uint64_t queue_frames = 0;
  std::uint64_t queue_high_watermark_frames = 0;
  double estimated_latency_ms = 0;
  double dsp_cpu_percent = 0;
  std::uint64_t dsp_blocks = 0;
  std::uint64_t dsp_processing_micros = 0;
  std::uint64_t dsp_max_block_micros = 0;
  std::uint64_t dsp_p50_block_micros = 0;
  std::uint64_t dsp_p95_block_micros = 0;
  std::uint64_t dsp_p99_block_micros = 0;
  std::uint64_t dsp_deadline_misses = 0;
  std::uint32_t sample_rate = 0;
  float captured_peak = 0;
  bool operator==(const RouteRuntimeState&) const = default;
};

// What the route thread publishes with every block: fixed-size, copied as words.
struct RouteBlockCounters {
  bool active = false;   // mode "active", else "bypass"
  bool trusted = false;  // the playback clock's: the last block went out processed
  std::uint64_t trusted_observations = 0, rejected_observations = 0, original_blocks = 0, late_blocks = 0,
                invalid_dsp_blocks = 0;
  // The code of the last clock or block problem; empty after a wet block.
  std::array<char, 64> last_error{};
  std::uint64_t frames_processed = 0, discontinuities = 0, queue_overflows = 0, output_underflows = 0,
                queue_frames = 0, queue_high_watermark_frames = 0;
  double estimated_latency_ms = 0, dsp_cpu_percent = 0;
  std::uint64_t dsp_blocks = 0, dsp_processing_micros = 0, dsp_max_block_micros = 0, dsp_p50_block_micros = 0,
                dsp_p95_block_micros = 0, dsp_p99_block_micros = 0, dsp_deadline_misses = 0;
  float captured_peak = 0;

  void set_last_error(std::string_view code);
};

class SharedRouteState {
 public:
  explicit SharedRouteState(const RouteConfig& config);

  // Every field, or "route_state_lock" when the lock is poisoned.
  EngineResult<RouteRuntimeState> copy();
  // The route thread's per-block publication: never waits, skipped once poisoned.
  void publish(const RouteBlockCounters& counters);
  // The overflow's one change to what was last published: queue_overflows becomes 1,
  // every other counter keeps its published value. Skipped once poisoned.
  void publish_queue_overflow();
  // Test access: the lock, to poison it as a failing holder would.
  PoisonableMutex& lock() { return lock_; }

  friend void report_route_state(SharedRouteState& shared, std::string_view state, std::string_view mode);
  friend void route_exit_report(SharedRouteState& shared, const EngineError& error);

 private:
  static constexpr std::size_t kWords = (sizeof(RouteBlockCounters) + 7) / 8;
  RouteBlockCounters read_counters();
  // The counters as last published, read without tearing.
  bool try_read_counters(RouteBlockCounters& out) const;

  PoisonableMutex lock_;
  // Behind the lock: the texts of the start and the end.
  RouteRuntimeState texts_;
  std::atomic<std::uint64_t> sequence_{0};
  std::array<std::atomic<std::uint64_t>, kWords> words_{};
  // The last counters this writer published, for the start and end reports.
  RouteBlockCounters last_published_;
};

// State and mode labels; trusted stays only for "running"; runtime
// "native_shared_wasapi_route_runtime". Skipped when the lock is poisoned.
void report_route_state(SharedRouteState& shared, std::string_view state, std::string_view mode);
// "failed", "bypass", untrusted, the error, runtime "..._runtime_failed".
void route_exit_report(SharedRouteState& shared, const EngineError& error);

}  // namespace kova::audio
