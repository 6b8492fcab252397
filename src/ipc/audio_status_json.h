#pragma once
// The JSON forms of the route's records as the route commands answer them: the route
// status (37 keys), the playback-clock evidence (7), a route thread's runtime metrics
// (25) and an endpoint's mix format (6), every key always written in its fixed order,
// absent values and numbers that are not finite as null.
#include "devices/endpoint_probe.h"
#include "json/value.h"
#include "route/route_state.h"
#include "route/route_status.h"

namespace kova::ipc {

json::Value audio_route_status_json(const audio::AudioRouteStatus& status);
json::Value render_clock_trust_json(const audio::PlaybackClockStats& clock);
json::Value route_runtime_metrics_json(const audio::RouteRuntimeState& metrics);
// An endpoint's mix format is written by the probe's own writer, `audio::mix_format_json`.

}  // namespace kova::ipc
