#pragma once
// The audio stand-in's offline steps (see audio_drive.h); "cancelled" true sets the
// operation's cancel flag before it starts:
//   "decode_media" {path, cancelled?}            the media summary, fields in order
//   "decode_for_separation" {path, cancelled?}   {"sample_rate", "channels", "frames",
//                                                 "samples_sha256"} (of the float32 bytes)
//   "hash_source_file" {path, cancelled?}        the digest
//   "run_offline_analysis" {path, data_dir, cancelled?}
//                                                {"result", "progress": [record, ...]}
//   "read_analysis_cache" {path, digest}         the cached result or null
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

// nullopt when `op` is no offline step.
std::optional<Result<json::Value>> run_offline_step(platform::Platform& platform, const std::string& op,
                                                    const json::Value& step);

}  // namespace kova::testing
