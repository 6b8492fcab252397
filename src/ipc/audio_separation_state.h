#pragma once
// The stem separation job: the value of the audio state's "separation" slot, the
// body of its thread, and how an ended thread is collected into it. The separation
// commands fill it; the exit hook ends it. Never written to disk.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/uuid_text.h"
#include "engine/checked_path.h"
#include "ipc/audio_job_reap.h"
#include "ipc/audio_slot.h"
#include "offline/semantic_job.h"
#include "offline/separation_result.h"
#include "platform/picked_file.h"
#include "platform/platform.h"

namespace kova::ipc {

inline constexpr const char* kSeparationThreadAbnormal = "离线分轨线程异常退出；不会标记为成功";

using SeparationThread = JobThread<audio::SeparationResult>;

struct SeparationState {
  // The source the current or last job separated, and its recording.
  std::optional<std::string> source_sha256;
  std::optional<audio::Uuid> entry_id;
  std::optional<audio::SeparationResult> result;
  std::optional<std::string> error;
  // Shared with the job's thread; a new record for every job.
  std::shared_ptr<audio::SemanticProgress> progress = std::make_shared<audio::SemanticProgress>();
  // Present together, exactly while a job counts as running.
  CancelFlag cancel;
  std::optional<SeparationThread> thread;
};

// What the thread "audio-offline-separation" is given.
struct SeparationJobInputs {
  // The recording's source, held from the command's hash to the job's end: every read
  // of it goes through this handle.
  std::string source;
  std::shared_ptr<platform::HeldPickedFile> held;
  audio::CheckedPath data_dir;
  std::string component;
  std::vector<audio::Reference> references;
};

// The thread's body: the job's result, or its error as "code: message".
std::expected<audio::SeparationResult, std::string> separation_thread(platform::Platform& platform,
                                                                      const SeparationJobInputs& inputs,
                                                                      const std::atomic<bool>& cancel,
                                                                      audio::SemanticProgress& progress);

// Collects an ended job into `result` (and its digest) or `error`; a running one is
// left alone. The caller holds the slot.
void reap_separation_thread(SeparationState& state);

// The exit's end of the job: the cancel flag raised, the thread taken out and joined
// (its result dropped).
void end_separation_state(SeparationState& state);

}  // namespace kova::ipc
