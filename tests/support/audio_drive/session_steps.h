#pragma once
// The audio stand-in's recording-session steps (see audio_drive.h):
//   "query_process_identity" {pid}
//       → {"image_path", "creation_time", "process_id"} or the error
//   "same_process_image_path" {expected, actual}      → true or false
//   "record_process_loopback" {request: {pid, include_process_tree,
//       acknowledge_process_audio, no_microphone, expected_image_path?,
//       expected_creation_time?}, root, seconds, stop_after_seconds?}
//       the same on the thread "audio-process-recording"
//   "record_endpoint_mix" {request: {endpoint_id, acknowledge_all_endpoint_audio,
//       no_microphone}, root, seconds, stop_after_seconds?}
//       the session on its thread "audio-endpoint-recording", on machine time; the
//       stop flag is set once stop_after_seconds have passed
//       → the sealed recording or the error
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

// nullopt when `op` is no session step.
std::optional<Result<json::Value>> run_session_step(platform::Platform& platform, const std::string& op,
                                                    const json::Value& step);

}  // namespace kova::testing
