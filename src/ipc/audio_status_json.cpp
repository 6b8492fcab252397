/*
 * Turns the route's records into the JSON the page receives. The route status and the playback
 * clock go straight to the engine's own writers; the runtime metrics are written here key by key,
 * with the clock's object nested inside them.
 */
#include "ipc/audio_status_json.h"

#include <cmath>

#include "json/codec.h"

namespace kova::ipc {
namespace {

// Tests presence, not content: an empty text that is present stays "", and only an absent one
// becomes null.
template <class T>
json::Value status_or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// JSON has no form for NaN or infinity, so both become null; 0.0 is finite and stays a number.
json::Value finite_status_or_null(double value) { return std::isfinite(value) ? json::Value(value) : json::Value(nullptr); }

}  // namespace

json::Value audio_route_status_json(const audio::AudioRouteStatus& status) { return audio::route_status_json(status); }

json::Value render_clock_trust_json(const audio::PlaybackClockStats& clock) { return audio::playback_clock_json(clock); }

json::Value route_runtime_metrics_json(const audio::RouteRuntimeState& m) {
  // The order of the pushes is the order of the keys in the answer, so a new key's place matters.
  json::Value v;
  v.push("state", m.state);
  // The key differs from the field's name here, as it does for `runtime`, which is written as
  // evidence_scope.
  v.push("processing_state", m.mode);
  v.push("source_endpoint_id", m.source_endpoint_id);
  v.push("output_endpoint_id", m.output_endpoint_id);
  v.push("sample_rate", m.sample_rate);
  v.push("frames_processed", m.frames_processed);
  v.push("discontinuities", m.discontinuities);
  v.push("queue_overflows", m.queue_overflows);
  v.push("output_underflows", m.output_underflows);
  v.push("queue_frames", m.queue_frames);
  v.push("queue_high_watermark_frames", m.queue_high_watermark_frames);
  v.push("estimated_latency_ms", finite_status_or_null(m.estimated_latency_ms));
  v.push("dsp_cpu_percent", finite_status_or_null(m.dsp_cpu_percent));
  v.push("dsp_blocks", m.dsp_blocks);
  v.push("dsp_processing_micros", m.dsp_processing_micros);
  v.push("dsp_max_block_micros", m.dsp_max_block_micros);
  v.push("dsp_p50_block_micros", m.dsp_p50_block_micros);
  v.push("dsp_p95_block_micros", m.dsp_p95_block_micros);
  v.push("dsp_p99_block_micros", m.dsp_p99_block_micros);
  v.push("dsp_deadline_misses", m.dsp_deadline_misses);
  // A 32-bit level, written by its shortest text (0.1f as 0.1).
  v.push("captured_peak", std::isfinite(m.captured_peak) ? json::encode_as(m.captured_peak) : json::Value(nullptr));
  v.push("playback_clock", render_clock_trust_json(m.playback_clock));
  v.push("error_code", status_or_null(m.error_code));
  v.push("error_message", status_or_null(m.error_message));
  v.push("evidence_scope", m.runtime);
  return v;
}

}  // namespace kova::ipc
