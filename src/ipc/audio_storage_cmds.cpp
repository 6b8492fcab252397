/*
 * Answers where recordings are stored and changes that place. Both commands work on the
 * "recording_storage" slot. The change first enters the offline gate, then makes sure that
 * separation, recording and analysis are idle, and keeps its guards until the copy is over.
 */
#include "ipc/audio_storage_cmds.h"

#include "config/access_table.h"
#include "ipc/audio_job_checks.h"
#include "ipc/task_failure.h"
#include "recording/recording_location.h"

namespace kova::ipc {
namespace {

audio::CopyServices copy_services(platform::Platform& p) {
  return {p.files, p.directories, p.random, p.processes};
}

}  // namespace

Result<json::Value> read_recording_storage_blocking(AudioState& state) {
  auto storage = lock_audio_slot(state.recording_storage);
  if (!storage) return std::unexpected(storage.error());
  if (!**storage) return std::unexpected((**storage).error());
  return audio::recording_storage_info_json(
      audio::describe_recording_storage(copy_services(state.platform), ***storage));
}

Result<json::Value> set_recording_storage_blocking(AudioState& state,
                                                   const StorageSetRequest& request) {
  // Taken before the slots, as the lock order demands; it refuses at once instead of waiting
  // behind another offline job.
  auto gate = enter_offline_gate(state);
  if (!gate) return std::unexpected(gate.error());
  // Must come before the two holds below: the "separation" slot is never taken while another slot
  // is held.
  if (auto idle = refuse_running_separation(state, "分轨正在运行，请等待结束后再更改位置"); !idle)
    return std::unexpected(idle.error());
  // Kept as a local until the return, like `analysis` below, so what it holds is let go only after
  // the copy has ended.
  auto recording = hold_idle_recording(state, "录音进行中，请先停止再更改位置或复制旧录音");
  if (!recording) return std::unexpected(recording.error());
  auto analysis = hold_idle_analysis(state, "音频分析进行中，请先停止再更改录音位置");
  if (!analysis) return std::unexpected(analysis.error());
  // Held through the whole copy: a command that asks for the storage meanwhile waits here instead
  // of seeing a half-made change.
  auto storage = lock_audio_slot(state.recording_storage);
  if (!storage) return std::unexpected(storage.error());
  if (!**storage) return std::unexpected((**storage).error());
  // The exit hook waits for this job at the gate: a long copy stops between two
  // recordings once shutdown began, instead of holding the exit up.
  const auto exiting = [&state] { return state.exiting.load(); };
  auto changed =
      audio::set_recording_storage(copy_services(state.platform), ***storage, request.location,
                                   request.expected_revision, request.copy_existing, exiting);
  if (!changed) {
    // A copy cut short by the shutdown is told apart by its code and answered with the plain exit
    // text; other failures keep their code: message form.
    if (changed.error().code == audio::migration_cancelled_error().code)
      return fail(kAudioModuleExiting);
    return fail(format_prefixed_error(changed.error()));
  }
  return audio::storage_set_result_json(*changed);
}

std::vector<app::CommandSpec> audio_storage_commands(const config::PickedPlaces& picked) {
  // The handler outlives this call while `picked` is only borrowed, so the second command captures
  // its own copy of `folders`.
  return {
      {"audio_recording_storage_info", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         return as_task("读取录音位置任务失败：",
                        [&] { return read_recording_storage_blocking(**state); });
       }},
      {"audio_recording_storage_set", app::CommandMode::Async,
       [folders = picked.folders](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<StorageSetRequest>(in);
         if (!request) return std::unexpected(request.error());
         // Only a custom location names a folder to check. One the dialog did not return is
         // refused here, before the gate or a slot is touched; for the installation default get_if
         // gives null and the check is skipped.
         if (const auto* custom = std::get_if<audio::CustomLocation>(&request->location))
           if (auto chosen = folders->check(custom->root); !chosen) return std::unexpected(chosen.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         return as_task("更改录音位置任务失败：",
                        [&] { return set_recording_storage_blocking(**state, *request); });
       }},
  };
}

}  // namespace kova::ipc
