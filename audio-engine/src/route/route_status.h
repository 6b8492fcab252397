#pragma once
// The route status the audio route commands answer with: which state the route is
// in, which audio path it speaks of, whether the user has to confirm that the game's
// audio path is as it should be, the route's endpoints, preset and game, the notes
// for the user, the last error and the runtime counters taken over from the route
// thread. Validation replaces the whole record; each operation here changes only the
// members it names, and none fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "route/route_state.h"

namespace kova::audio {

enum class RouteState : std::uint8_t { unprepared = 0, validated = 1, running = 2, bypass = 3, failed = 4 };

struct AudioRouteStatus {
  std::uint32_t schema_version = 1;
  RouteState state = RouteState::unprepared;
  bool route_ready = false;
  bool engine_compatible = false;
  bool real_time_available = false;
  std::string route_contract = "not_prepared";
  bool recovery_required = false;
  std::optional<std::string> recovery_message;
  std::string processing_state = "bypass";
  std::optional<std::string> source_endpoint_id;
  std::optional<std::string> output_endpoint_id;
  std::optional<std::string> route_profile_id;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::string> preset_id;
  std::optional<std::string> active_game_id;
  bool auto_applied = false;
  std::optional<std::string> auto_apply_notice;
  std::vector<std::string> warnings;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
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
  PlaybackClockStats playback_clock;
  std::string evidence_scope = "no_stream_started_no_system_route_changed";

  bool operator==(const AudioRouteStatus&) const = default;
};

// A stop keeps only this many of the newest warnings.
inline constexpr std::size_t kMostRouteWarnings = 16;

// The notes of a running route, in their order.
const std::vector<std::string>& route_running_notes();
// What the acknowledgement of a recovery appends.
inline constexpr const char* kRecoveryAcknowledgementNote =
    "用户确认已检查游戏声音输出路径；工具未自动修改 Windows 或游戏路由";

// The start value (a fresh AudioRouteStatus is the same).
AudioRouteStatus initial_route_status();

void route_mark_running(AudioRouteStatus& status, std::optional<std::string> preset_id,
                        std::optional<std::string> active_game_id, bool auto_applied);
void route_refresh_running(AudioRouteStatus& status);
void route_mark_failed(AudioRouteStatus& status, std::string error_code, std::string error_message);
void route_mark_stopped(AudioRouteStatus& status, std::optional<std::string> note);
void route_manual_recovery_ack(AudioRouteStatus& status);
void record_route_start_detail(AudioRouteStatus& status, std::optional<std::string> route_profile_id);
void record_auto_apply_detail(AudioRouteStatus& status, std::optional<std::string> auto_apply_notice);
// The route thread's counters and playback clock, taken over under the same names.
void copy_route_counters(AudioRouteStatus& status, const RouteRuntimeState& runtime);

// "unprepared", "validated", ...
const char* route_state_name(RouteState state);
// The object form, members in declaration order, absent optional members as null.
json::Value route_status_json(const AudioRouteStatus& status);
json::Value playback_clock_json(const PlaybackClockStats& clock);

}  // namespace kova::audio
