#include "route/route_status.h"

#include "json/json.h"
#include "json/record.h"

namespace kova::json {

template <>
struct Enum<audio::RouteState> {
  static constexpr std::pair<std::string_view, audio::RouteState> variants[] = {
      {"unprepared", audio::RouteState::unprepared},
      {"validated", audio::RouteState::validated},
      {"running", audio::RouteState::running},
      {"bypass", audio::RouteState::bypass},
      {"failed", audio::RouteState::failed}};
};

template <>
struct Record<audio::PlaybackClockStats> {
  static auto layout() {
    using P = audio::PlaybackClockStats;
    return strict_record<P>("PlaybackClockStats", field("trusted", &P::trusted),
                            field("trusted_observations", &P::trusted_observations),
                            field("rejected_observations", &P::rejected_observations),
                            field("original_blocks", &P::original_blocks), field("late_blocks", &P::late_blocks),
                            field("invalid_dsp_blocks", &P::invalid_dsp_blocks),
                            optional_field("last_error", &P::last_error));
  }
};

template <>
struct Record<audio::AudioRouteStatus> {
  static auto layout() {
    using S = audio::AudioRouteStatus;
    return strict_record<S>(
        "AudioRouteStatus", field("schema_version", &S::schema_version), field("state", &S::state),
        field("route_ready", &S::route_ready), field("engine_compatible", &S::engine_compatible),
        field("real_time_available", &S::real_time_available), field("route_contract", &S::route_contract),
        field("recovery_required", &S::recovery_required), optional_field("recovery_message", &S::recovery_message),
        field("processing_state", &S::processing_state),
        optional_field("source_endpoint_id", &S::source_endpoint_id),
        optional_field("output_endpoint_id", &S::output_endpoint_id),
        optional_field("route_profile_id", &S::route_profile_id), optional_field("sample_rate", &S::sample_rate),
        optional_field("preset_id", &S::preset_id), optional_field("active_game_id", &S::active_game_id),
        field("auto_applied", &S::auto_applied), optional_field("auto_apply_notice", &S::auto_apply_notice),
        field("warnings", &S::warnings), optional_field("error_code", &S::error_code),
        optional_field("error_message", &S::error_message), field("frames_processed", &S::frames_processed),
        field("discontinuities", &S::discontinuities), field("queue_overflows", &S::queue_overflows),
        field("output_underflows", &S::output_underflows), field("queue_frames", &S::queue_frames),
        field("queue_high_watermark_frames", &S::queue_high_watermark_frames),
        field("estimated_latency_ms", &S::estimated_latency_ms), field("dsp_cpu_percent", &S::dsp_cpu_percent),
        field("dsp_blocks", &S::dsp_blocks), field("dsp_processing_micros", &S::dsp_processing_micros),
        field("dsp_max_block_micros", &S::dsp_max_block_micros),
        field("dsp_p50_block_micros", &S::dsp_p50_block_micros),
        field("dsp_p95_block_micros", &S::dsp_p95_block_micros),
        field("dsp_p99_block_micros", &S::dsp_p99_block_micros),
        field("dsp_deadline_misses", &S::dsp_deadline_misses), field("playback_clock", &S::playback_clock),
        field("evidence_scope", &S::evidence_scope));
  }
};

}  // namespace kova::json

namespace kova::audio {
namespace {

constexpr const char* kRunningContract = "virtual_input_loopback_dsp";
constexpr const char* kFailedContract = "virtual_input_loopback_dsp_failed";
constexpr const char* kStoppedContract = "virtual_input_loopback_dsp_stopped";

// What ends with the route: the profile, preset, game and notice, and trust.
void clear_route_choice(AudioRouteStatus& s) {
  s.route_ready = s.engine_compatible = s.real_time_available = false;
  s.processing_state = "bypass";
  s.playback_clock.trusted = false;
  s.route_profile_id.reset();
  s.preset_id.reset();
  s.active_game_id.reset();
  s.auto_apply_notice.reset();
  s.auto_applied = false;
}

}  // namespace

const std::vector<std::string>& route_running_notes() {
  static const std::vector<std::string> notes = {
      "实时链路自动使用探针检测的虚拟游戏输入，用户只选择物理输出端点；不会修改系统默认/通信设备",
      "当前可执行基础双声道 DSP 与实时脚步参考增强；枪声/环境声尚未独立分离",
      "实时链路的真实延迟、空间保真、掉设备和游戏帧时间仍需按平台实测"};
  return notes;
}

AudioRouteStatus initial_route_status() { return AudioRouteStatus{}; }

void route_mark_running(AudioRouteStatus& s, std::optional<std::string> preset_id,
                        std::optional<std::string> active_game_id, bool auto_applied) {
  s.state = RouteState::running;
  s.route_ready = s.engine_compatible = s.real_time_available = true;
  s.recovery_required = false;
  s.route_contract = kRunningContract;
  s.processing_state = s.playback_clock.trusted ? "active" : "bypass";
  s.error_code.reset();
  s.error_message.reset();
  s.preset_id = std::move(preset_id);
  s.active_game_id = std::move(active_game_id);
  s.auto_applied = auto_applied;
  s.evidence_scope = "native_shared_wasapi_route_runtime";
  s.warnings = route_running_notes();
}

void route_refresh_running(AudioRouteStatus& s) { route_mark_running(s, s.preset_id, s.active_game_id, s.auto_applied); }

void route_mark_failed(AudioRouteStatus& s, std::string error_code, std::string error_message) {
  s.state = RouteState::failed;
  clear_route_choice(s);
  s.recovery_required = true;
  s.route_contract = kFailedContract;
  s.error_code = std::move(error_code);
  s.error_message = std::move(error_message);
  s.evidence_scope = "native_shared_wasapi_route_runtime_failed";
}

void route_mark_stopped(AudioRouteStatus& s, std::optional<std::string> note) {
  // A route that ran, failed or stopped, or a pending recovery, leaves the user a
  // path to check; a route that never ran touched nothing.
  const bool touched = s.recovery_required || s.route_contract == kRunningContract ||
                       s.route_contract == kFailedContract || s.route_contract == kStoppedContract;
  s.route_contract = touched ? kStoppedContract : "original_path_untouched";
  s.recovery_required = touched;
  s.state = RouteState::bypass;
  // Nothing runs after a stop: no flag of a running route stays.
  clear_route_choice(s);
  if (note) s.warnings.push_back(std::move(*note));
  // Stop after stop appends a note each; only the newest ones stay, so a status that
  // lives as long as the process keeps a bounded size.
  if (s.warnings.size() > kMostRouteWarnings)
    s.warnings.erase(s.warnings.begin(), s.warnings.end() - static_cast<std::ptrdiff_t>(kMostRouteWarnings));
  s.evidence_scope = "native_route_stopped_bypass";
}

void route_manual_recovery_ack(AudioRouteStatus& s) {
  s.recovery_required = false;
  s.recovery_message.reset();
  s.route_contract = "user_confirmed_manual_recovery";
  s.warnings.emplace_back(kRecoveryAcknowledgementNote);
  s.evidence_scope = "user_confirmed_recovery_acknowledgement";
}

void record_route_start_detail(AudioRouteStatus& s, std::optional<std::string> route_profile_id) {
  s.route_profile_id = std::move(route_profile_id);
}

void record_auto_apply_detail(AudioRouteStatus& s, std::optional<std::string> auto_apply_notice) {
  s.auto_apply_notice = std::move(auto_apply_notice);
}

void copy_route_counters(AudioRouteStatus& s, const RouteRuntimeState& r) {
  s.frames_processed = r.frames_processed;
  s.discontinuities = r.discontinuities;
  s.queue_overflows = r.queue_overflows;
  s.output_underflows = r.output_underflows;
  s.queue_frames = r.queue_frames;
  s.queue_high_watermark_frames = r.queue_high_watermark_frames;
  s.estimated_latency_ms = r.estimated_latency_ms;
  s.dsp_cpu_percent = r.dsp_cpu_percent;
  s.dsp_blocks = r.dsp_blocks;
  s.dsp_processing_micros = r.dsp_processing_micros;
  s.dsp_max_block_micros = r.dsp_max_block_micros;
  s.dsp_p50_block_micros = r.dsp_p50_block_micros;
  s.dsp_p95_block_micros = r.dsp_p95_block_micros;
  s.dsp_p99_block_micros = r.dsp_p99_block_micros;
  s.dsp_deadline_misses = r.dsp_deadline_misses;
  s.playback_clock = r.playback_clock;
}

const char* route_state_name(RouteState state) {
  for (const auto& [name, value] : json::Enum<RouteState>::variants)
    if (value == state) return name.data();
  return "unprepared";
}

json::Value route_status_json(const AudioRouteStatus& status) { return json::encode(status); }
json::Value playback_clock_json(const PlaybackClockStats& clock) { return json::encode(clock); }

}  // namespace kova::audio
