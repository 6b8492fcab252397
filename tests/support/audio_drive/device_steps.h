#pragma once
// The audio stand-in's device steps (see audio_drive.h), each on the calling thread in
// the multithreaded COM apartment:
//   "probe_audio_endpoints"                     the capability report
//   "capture_bridge" {endpoint_id, seconds, buffer_hns?, dest_bytes?, sample_rate?}
//       opens and starts a loopback stream, reads each packet on its event for
//       `seconds` of machine time → {"packets", "frames", "peak", "flags":
//       {"discontinuity", "silent", "timestamp_error"}, "first_flags", "buffer",
//       "silent_dirty_bytes"} (bytes of silent packets left other than zero), or the
//       first error (with "partial", the counts up to it)
//   "native_render" {endpoint_id, buffer_hns?, sample_rate?, steps: [...]}
//       opens a render stream, then per step one answer:
//       {"write": n} a 440 Hz tone at 0.25 | {"silence": n} | {"samples": n} n raw
//       samples | {"start"} | {"stop"} | {"padding"} | {"observe"} | {"wait_ms": n}
//       → {"buffer_frames", "clock_frequency", "steps": [...], "frames_written"}
//   "audio_played" {endpoint_id}                what this process's render streams
//       played there: {"frames", "underrun_frames", "peak"}
//   "capture_and_render" {capture_endpoint_id, render_endpoint_id, seconds}
//       a capture thread and a render thread on the clock, each on its own events
//       → {"capture": {"packets", "frames"}, "render": {"frames_written", "events"}}
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"
#include "platform/sim/audio/sim_audio.h"

namespace kova::testing {

// What the device played, from the machine's test API.
using PlayedReader = std::function<json::Value(const std::string& endpoint_id)>;

json::Value played_json(const platform::sim::PlayedAudio& played);

// nullopt when `op` is no device step.
std::optional<Result<json::Value>> run_device_step(platform::Platform& platform, const PlayedReader& played,
                                                   const std::string& op, const json::Value& step);

}  // namespace kova::testing
