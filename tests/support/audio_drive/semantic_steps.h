#pragma once
// The audio stand-in's steps over the local research component (see audio_drive.h):
//   "verify_semantic_component" {component}        the interpreter's path
//   "load_semantic_runtime" {root}                 the consented component folder
//   "configure_semantic_runtime" {root, directory, trusted}
//                                                  the availability record
//   "semantic_model_status" {root}                 the availability record
//   "decode_model_progress" {text}                 the progress record
// Records in the front end's form.
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::testing {

// nullopt when `op` is no semantic-component step.
std::optional<Result<json::Value>> run_semantic_step(platform::Platform& platform, const std::string& op,
                                                     const json::Value& step);

}  // namespace kova::testing
