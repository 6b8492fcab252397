#pragma once
// The audio stand-in's steps over derived files (see audio_drive.h):
//   "write_derived_stems" {temps, targets}       null
//   "remix_separated_stems" {base, result, footsteps_db, gunfire_db, ambient_db, solo?}
//                                                the B preview's path
//   "check_segment_range" {start_seconds, end_seconds, frames, sample_rate}
//                                                {"first", "end"}
//   "measure_segment_band_levels" {path, segment} the levels in the front end's form
//   "render_assisted_preview" {path, base, basic_dsp, realtime_reference?}
//                                                {"path", "source_sha256"}
// "cancelled" true sets the operation's cancel flag before it starts.
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

// nullopt when `op` is no derived-file step.
std::optional<Result<json::Value>> run_derived_step(platform::Platform& platform, const std::string& op,
                                                    const json::Value& step);

}  // namespace kova::testing
