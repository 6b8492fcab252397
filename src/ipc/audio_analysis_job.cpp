#include "ipc/audio_analysis_job.h"

#include "offline/analysis_cache.h"

namespace kova::ipc {

audio::AnalysisProgress initial_analysis_progress() {
  audio::AnalysisProgress progress;
  progress.state = "queued";
  progress.evidence_scope = "native_offline_analysis";
  return progress;
}

void reap_analysis_thread(AnalysisJob& job) {
  auto outcome = take_ended_job(job.thread, job.cancel, kAnalysisThreadAbnormal);
  if (!outcome) return;
  if (*outcome) {
    job.result = std::move(**outcome);
    job.error.reset();
  } else {
    job.error = std::move(outcome->error());
    job.result.reset();
  }
}

Result<json::Value> analysis_status(AnalysisJob& job) {
  reap_analysis_thread(job);
  auto progress = job.progress->read();
  if (!progress) return fail("音频模块状态锁损坏：analysis_progress");
  std::string state;
  if (job.thread)
    state = job.cancel && job.cancel->load() ? "stopping" : progress->state;
  else
    state = job.error ? "failed" : job.result ? "complete" : "idle";
  return json::Value::object({
      {"state", state},
      {"progress", static_cast<double>(progress->progress)},
      {"processed_seconds", progress->processed_seconds},
      {"duration_seconds", progress->duration_seconds},
      {"events_found", progress->events_found},
      {"source_sha256", progress->source_sha256 ? json::Value(*progress->source_sha256) : json::Value()},
      {"result", job.result ? audio::analysis_result_value(*job.result) : json::Value()},
      {"error", job.error ? json::Value(*job.error) : json::Value()},
      {"can_start", !job.thread},
      {"evidence_scope", progress->evidence_scope},
  });
}

std::string start_analysis_thread_error(const platform::SysError& error) {
  return "启动离线分析线程失败：" + platform::os_error_text(error);
}

void end_analysis_state(AnalysisJob& job) {
  cancel_and_join_job(job.thread, job.cancel);
  job.progress = std::make_shared<audio::AnalysisProgressCell>(initial_analysis_progress());
}

}  // namespace kova::ipc
