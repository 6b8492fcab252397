#pragma once
// The machine control's "audio" op: what a person or another program does to the
// machine's audio. {"op": "audio", "action": A, ...}:
//   "play" {pid, endpoint, signal?, frequency_hz?, amplitude?, seed?, path?}
//                     the program `pid` plays into the endpoint until "stop" or its exit
//   "stop" {pid, endpoint?}
//   "add" {endpoint: {id, flow, state, name, mix_format, ...}}   a device appears
//   "remove" {endpoint: id}                                      a device goes
//   "set" {endpoint: id, state?, name?, mix_format?, clock?, stalled?,
//          first_packet_discontinuity?, exclusive_pid? (null: let go),
//          default_period_hns?, minimum_period_hns?, start_hold_ms?}
//                     disable or unplug ("state"), change the mix format (streams
//                     opened before are invalidated), change the clock (frequency,
//                     present, imprecise, drift_ppm; members given are changed)
//   "default" {endpoint: id}                                     the default render endpoint
//   "mute" {endpoint: id, on}                                    the endpoint's mute: its
//                     loopback then carries silence
//   "glitch" {endpoint: id, kind, count?}                        see SimAudioGlitch
//   "service" {state: "running" | "stopped"}                     Audiosrv
//   "os" {build}                                                 what RtlGetVersion reads
//   "activation" {delay_ms?, never?, hresult?, activate_hresult?} how the next
//                     process-loopback activations complete (SimInterfaceActivation)
//   "list"                                                       the endpoints
// Answers {"endpoints": [...], "default_render", "playing": [...], "activation"} as they
// are afterwards.
#include "core/result.h"
#include "json/value.h"

namespace kova::platform::sim {

class SimMachine;

Result<json::Value> apply_audio_request(SimMachine& machine, const json::Value& request);

}  // namespace kova::platform::sim
