#pragma once
// The offline analysis job: the value of the audio state's "analysis" slot. The
// analysis commands fill it; the exit hook ends it.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "engine/named_thread.h"
#include "ipc/audio_slot.h"
#include "offline/analysis.h"

namespace kova::ipc {

// "queued", "native_offline_analysis", nothing counted yet.
audio::AnalysisProgress initial_analysis_progress();

struct AnalysisJob {
  std::optional<audio::AnalysisResult> result;
  std::optional<std::string> error;
  // Shared with the job's thread; a new record for every job.
  std::shared_ptr<audio::AnalysisProgressCell> progress =
      std::make_shared<audio::AnalysisProgressCell>(initial_analysis_progress());
  CancelFlag cancel;
  std::optional<audio::NamedTask<std::expected<audio::AnalysisResult, std::string>>> thread;
};

// The exit's end of the job: the cancel flag raised, the thread taken out and joined
// (its result dropped), the shared progress record dropped for a fresh one.
void end_analysis_state(AnalysisJob& job);

}  // namespace kova::ipc
