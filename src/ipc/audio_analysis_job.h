#pragma once
// The offline analysis job: the value of the audio state's "analysis" slot, how a
// finished job is collected into it and the status the analysis commands answer.
// The analysis commands fill it; the exit hook ends it.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "ipc/audio_job_reap.h"
#include "ipc/audio_slot.h"
#include "json/value.h"
#include "offline/analysis.h"
#include "platform/sys_error.h"

namespace kova::ipc {

inline constexpr const char* kAnalysisThreadAbnormal = "离线分析线程异常退出；不会标记为成功";

// "queued", "native_offline_analysis", nothing counted yet.
audio::AnalysisProgress initial_analysis_progress();

using AnalysisThread = JobThread<audio::AnalysisResult>;

struct AnalysisJob {
  std::optional<audio::AnalysisResult> result;
  std::optional<std::string> error;
  // Shared with the job's thread; a new record for every job.
  std::shared_ptr<audio::AnalysisProgressCell> progress =
      std::make_shared<audio::AnalysisProgressCell>(initial_analysis_progress());
  CancelFlag cancel;
  // Present exactly while a job counts as running.
  std::optional<AnalysisThread> thread;
};

// Collects an ended job into `result` or `error`; a running one is left alone. The
// caller holds the slot.
void reap_analysis_thread(AnalysisJob& job);
// Reaps, then the status object; "音频模块状态锁损坏：analysis_progress" when the
// progress record's lock is poisoned.
Result<json::Value> analysis_status(AnalysisJob& job);
// "启动离线分析线程失败：" and the system's description.
std::string start_analysis_thread_error(const platform::SysError& error);

// The exit's end of the job: the cancel flag raised, the thread taken out and joined
// (its result dropped), the shared progress record dropped for a fresh one.
void end_analysis_state(AnalysisJob& job);

}  // namespace kova::ipc
