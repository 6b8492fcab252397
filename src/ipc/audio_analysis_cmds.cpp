#include "ipc/audio_analysis_cmds.h"

#include <memory>

#include "config/access_table.h"
#include "ipc/audio_job_checks.h"
#include "platform/picked_file.h"

namespace kova::ipc {

Result<json::Value> analyze_file(AudioState& state, const std::string& path) {
  auto gate = enter_offline_gate(state);
  if (!gate) return std::unexpected(gate.error());
  if (auto idle = refuse_running_route(state, "实时音频链路运行中，离线分析暂不启动，避免影响游戏帧时间"); !idle)
    return std::unexpected(idle.error());
  if (auto idle = hold_idle_recording(state, "录音正在进行，请停止录音后再分析"); !idle)
    return std::unexpected(idle.error());
  auto job = hold_idle_analysis(state, "已有离线分析任务正在进行");
  if (!job) return std::unexpected(job.error());
  auto data_dir = audio_data_dir_required(state);
  if (!data_dir) return std::unexpected(data_dir.error());
  CancelFlag cancel = new_cancel_flag();
  auto progress = std::make_shared<audio::AnalysisProgressCell>(initial_analysis_progress());
  platform::Platform& p = state.platform;
  // Held until the analysis ends: what it reads, through the held handle, is the file
  // picked.
  auto held = platform::hold_picked_file(p.files, path);
  if (!held) return std::unexpected(held.error());
  auto thread = AnalysisThread::spawn(
      p.threads, p.waits, "audio-offline-analysis", 0,
      [analysis = audio::AnalysisPlatform{p.files, p.random, p.processes, &p.threads, &p.waits}, path,
       dir = *data_dir, cancel, progress, held = std::make_shared<platform::HeldPickedFile>(std::move(*held))] {
        auto result = audio::analysis_thread(analysis, audio::SourceFile(path, held->handle()), dir, *cancel, *progress);
        held->release();
        return result;
      });
  if (!thread) return fail(start_analysis_thread_error(thread.error()));
  AnalysisJob& slot = **job;
  slot.cancel = std::move(cancel);
  slot.progress = std::move(progress);
  slot.thread.emplace(std::move(*thread));
  slot.result.reset();
  slot.error.reset();
  return analysis_status(slot);
}

Result<json::Value> cancel_analysis(AudioState& state) {
  auto job = lock_audio_slot(state.analysis);
  if (!job) return std::unexpected(job.error());
  if ((*job)->cancel) (*job)->cancel->store(true);
  return analysis_status(**job);
}

std::vector<app::CommandSpec> audio_analysis_commands(const config::PickedPlaces& picked) {
  // Sync rows: each only starts a thread, copies a small record or raises a flag.
  return {
      {"audio_analyze_file", app::CommandMode::Sync,
       [opened = picked.opened](app::CommandInputs& in) -> Result<json::Value> {
         auto path = in.required<std::string>("path");
         if (!path) return std::unexpected(path.error());
         if (auto chosen = opened->check(*path); !chosen) return std::unexpected(chosen.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         return analyze_file(**state, *path);
       }},
      {"audio_analysis_status", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         auto job = lock_audio_slot((*state)->analysis);
         if (!job) return std::unexpected(job.error());
         return analysis_status(**job);
       }},
      {"audio_analysis_cancel", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         return cancel_analysis(**state);
       }},
  };
}

}  // namespace kova::ipc
