#pragma once
// The audio stand-in's recording and library steps (see audio_drive.h):
//   "record_synthetic" {root, sample_rate, seconds, block_frames, packet_frames,
//       signal?: {frequency_hz, amplitude}, stop?: "user_stop" | "time_limit",
//       stop_after_frames?, events?: [{at_frame, nan: true} | {at_frame, sim: request}]}
//       a "synthetic_test_signal" recording whose packets are pushed on machine
//       time (one packet's duration apart); an event runs before the packet that
//       starts at its frame. A refused push ends the capture (queue full as
//       "queue_overrun", anything else as "device_error").
//       → {"sealed": the sealed recording, "push_error": error or null,
//       "stored_frames": the frames of the accepted packets} or the error
//   "list_library_page" {roots, offset, limit}      the page
//   "resolve_recording" {roots, id}                 the entry
//   "import_user_file" {path, summary: {source_sha256, source_bytes, sample_rate,
//       channels, frames}}                          the import entry
//   "open_recordings_folder" {root}                 null
//   "decode_recording_metadata" {text}              the metadata
//   "check_recording_metadata" {text}               null (decoded, then checked)
// The library's engine data folder is the roaming one.
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

// nullopt when `op` is no recording step; `control` runs a machine-control request.
std::optional<Result<json::Value>> run_recording_step(
    platform::Platform& platform, const std::function<std::string(const std::string&)>& control,
    const std::string& op, const json::Value& step);

}  // namespace kova::testing
