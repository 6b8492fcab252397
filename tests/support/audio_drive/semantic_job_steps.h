#pragma once
// The audio stand-in's semantic separation step (see audio_drive.h):
//   "run_semantic_separation" {source, data_dir, component, references?: [{category,
//       start_seconds, end_seconds}], limits?: {timeout_seconds, poll_ms},
//       cancel_after_seconds?}
//   answers {"value": result} or {"error": {code, message}}, with "progress" the last
//   progress record the job shared. A cancel after that many real seconds sets the
//   job's flag from another thread, as the cancel command would.
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

// nullopt when `op` is no separation job step.
std::optional<Result<json::Value>> run_semantic_job_step(platform::Platform& platform, const std::string& op,
                                                     const json::Value& step);

}  // namespace kova::testing
