#pragma once
// The semantic separation job: one recording split into footsteps, gunfire, ambient
// and residual stems by the worker program of a local research component, run as a
// separate Python process that talks to the engine only through files in its job
// folder, "derived\<source sha256>\semantic-<uuid>\". The job prepares the folder,
// starts the worker unelevated and tied to this process, follows "progress.json",
// stops the worker on cancel, time-out or a flooding log, checks that the stems
// rebuild the source sample by sample, re-hashes the source, and remixes the stems
// at 0 dB into the result's B preview. Its temporaries go on every path.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/checked_path.h"
#include "engine/engine_error.h"
#include "engine/poisonable_lock.h"
#include "json/value.h"
#include "offline/segment_records.h"
#include "offline/semantic_model.h"
#include "offline/separation_result.h"
#include "offline/source_file.h"
#include "platform/platform.h"

namespace kova::audio {

// The job's progress, shared with the status command: replaced whole by each worker
// document, or only its stage by the engine; a poisoned lock drops the update.
struct SemanticProgress {
  PoisonableMutex mutex;
  ModelProgress value;
};

struct SemanticJobLimits {
  std::chrono::milliseconds timeout = std::chrono::minutes(30);
  std::chrono::milliseconds poll = std::chrono::milliseconds(100);
};

// The longest source, the sample rates and the log the worker may write.
inline constexpr double kSemanticMaxSeconds = 120.0;
inline constexpr std::uint32_t kSemanticMinRate = 8000;
inline constexpr std::uint32_t kSemanticMaxRate = 96000;
inline constexpr std::uint64_t kSemanticReserveBytes = 67'108'864;

// A held `source` is hashed, decoded and hashed again through its held handle alone.
EngineResult<SeparationResult> run_semantic_separation(platform::Platform& platform, const SourceFile& source,
                                                       const CheckedPath& data_dir, const std::string& component,
                                                       const std::vector<Reference>& references,
                                                       const std::atomic<bool>& cancel, SemanticProgress& progress,
                                                       SemanticJobLimits limits = {});

// At most one reference per category, inside the recording and at most 10 s long.
EngineResult<void> check_reference_clips(const std::vector<Reference>& references, double duration_seconds);
// {"category", "end_seconds", "start_seconds"}.
json::Value reference_to_json_value(const Reference& reference);
// Keeps the two newest job folders of a digest folder and removes the known files of
// the rest (a crashed run's temporaries too); "model_cache_busy" when more than seven
// older ones survive.
EngineResult<void> prepare_semantic_job_dir(platform::FileSystem& files, const CheckedPath& digest_folder);
// "input.wav", "worker.py" and "request.json" go; every failure is ignored.
void remove_semantic_job_dir(platform::FileSystem& files, const CheckedPath& job_folder);
// The four stems against the decoded source: format, length, finiteness and their
// sum within 1e-5 of every source sample.
EngineResult<void> read_model_stems(platform::FileSystem& files, const CheckedPath& job_folder,
                                    std::uint32_t channels, std::uint32_t sample_rate,
                                    const std::vector<float>& source, const std::atomic<bool>& cancel);
void set_job_stage_text(SemanticProgress& progress, const std::string& stage);
EngineResult<void> semantic_cancelled(const std::atomic<bool>& cancel);

EngineError model_input_error(const platform::SysError& error);
// "exit code: N", hexadecimal with "0x" when the code's highest bit is set.
std::string exit_status_text(std::uint32_t code);
EngineError worker_exit_error(std::uint32_t code, const std::string& log_path);
EngineError model_launch_error(const std::string& text);
std::optional<std::string> read_progress_error(const json::Value& progress);

// The worker program of each kind, byte for byte as the workers folder holds it.
std::string_view clapsep_worker_program();
std::string_view audiosep_worker_program();

}  // namespace kova::audio
