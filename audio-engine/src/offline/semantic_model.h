#pragma once
// The local research component, configuration side: the user's consent file
// "semantic-runtime.json" in the engine's root folder, the check of a component
// folder by its manifest "runtime.json" (kind, pinned revision, the files the worker
// needs, the interpreter), the availability the front end is shown, and the
// progress record a worker publishes. Nothing is cached: every call decides afresh
// from the files, and no failure changes any file.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/engine_error.h"
#include "json/value.h"
#include "platform/processes.h"
#include "platform/files.h"
#include "platform/random.h"

namespace kova::audio {

// The content of "semantic-runtime.json".
struct RuntimeConfig {
  std::uint32_t schema_version = 0;
  std::string directory;
  bool trusted_local_research = false;
};

struct SemanticModelAvailability {
  bool available = false;
  std::optional<std::string> directory;
  std::string engine;
  std::string reason;
  // The pinned checkpoint digest of the kind; the worker re-checks the real file.
  std::string model_sha256;
  // Semantic models never run in the real-time route.
  bool realtime_available = false;
  bool operator==(const SemanticModelAvailability&) const = default;
};

// One worker run's progress, as it publishes it in "progress.json".
struct ModelProgress {
  std::string stage;
  std::uint32_t completed_chunks = 0;
  std::uint32_t total_chunks = 0;
  std::optional<std::string> error;
  bool operator==(const ModelProgress&) const = default;
};

// The consent file, a manifest or a progress document, parsed whole: at most 64 KiB
// ("model_manifest" past it).
EngineResult<json::Value> read_semantic_runtime_file(platform::FileSystem& files, std::string path);
// Whether a manifest names the footsteps-only AudioSep kind (anything else is
// treated as the CLAPSep kind once the component check has passed).
bool names_audiosep_kind(const json::Value& manifest);
// Checks a component folder; the path of the Python interpreter the worker runs under.
EngineResult<std::string> verify_semantic_component(platform::FileSystem& files, const std::string& folder);
// What a component that is not the pinned one of its kind fails with ("model_manifest").
EngineError component_mismatch_error(bool audiosep);
// The consented component folder of the engine root, checked.
EngineResult<std::string> load_semantic_runtime(platform::FileSystem& files, const std::string& engine_root);
// Records the user's consent to `folder` once it checks out; the fresh status.
EngineResult<SemanticModelAvailability> configure_semantic_runtime(platform::FileSystem& files,
                                                                   platform::Random& random,
                                                                   platform::Processes& processes,
                                                                   const std::string& engine_root,
                                                                   const std::string& folder, bool trusted);
// Never fails: any failure is an unavailable record naming it.
SemanticModelAvailability semantic_model_status(platform::FileSystem& files, const std::string& engine_root);

// A progress document: "stage" required, the counts 0 when absent, unknown members
// ignored (a worker adds "metrics").
EngineResult<ModelProgress> decode_model_progress(const json::Value& value);
// The front end's forms, keys in ascending order.
json::Value encode_semantic_model_availability(const SemanticModelAvailability& availability);
json::Value encode_semantic_progress(const ModelProgress& progress);

}  // namespace kova::audio
