#include "ipc/audio_analysis_job.h"

namespace kova::ipc {

audio::AnalysisProgress initial_analysis_progress() {
  audio::AnalysisProgress progress;
  progress.state = "queued";
  progress.evidence_scope = "native_offline_analysis";
  return progress;
}

void end_analysis_state(AnalysisJob& job) {
  if (job.cancel) job.cancel->store(true);
  if (auto thread = std::move(job.thread)) {
    job.thread.reset();
    (void)thread->join();
  }
  job.cancel.reset();
  job.progress = std::make_shared<audio::AnalysisProgressCell>(initial_analysis_progress());
}

}  // namespace kova::ipc
