/*
 * Deletes a recording in three stages: keep other jobs away from its files, remove the copies,
 * then withdraw the page's access to the paths that went. The command row decodes the request and
 * checks the id, then hands over to the blocking function. The guards for the gate, the recording,
 * the analysis and the storage stay alive until that function returns, so the conditions they
 * establish still hold while files are removed.
 */
#include "ipc/audio_delete_cmds.h"

#include "ipc/audio_job_checks.h"
#include "ipc/audio_records.h"
#include "ipc/task_failure.h"
#include "library/recording_delete.h"

namespace kova::ipc {

Result<json::Value> delete_recording_blocking(AudioState& state, platform::shell::AssetScope& scope,
                                              const audio::Uuid& id,
                                              std::uint64_t expected_created_unix_ms,
                                              bool confirmed) {
  auto gate = enter_offline_gate(state);
  if (!gate) return std::unexpected(gate.error());
  if (auto idle = refuse_running_separation(state, "分轨正在运行，请等待结束后再删除"); !idle)
    return std::unexpected(idle.error());
  // The guard is kept, not just tested: start_recording needs the same slot, so no recording can
  // begin during the delete.
  auto recording = hold_idle_recording(state, "录音进行中，请停止后再删除录音");
  if (!recording) return std::unexpected(recording.error());
  auto analysis = hold_idle_analysis(state, "分析进行中，请取消或等待完成后再删除录音");
  if (!analysis) return std::unexpected(analysis.error());
  // Comes after the busy checks, so a delete refused by one of them leaves a waveform load
  // running.
  if (auto cancelled = cancel_waveform_load(state); !cancelled)
    return std::unexpected(cancelled.error());
  auto storage = lock_audio_slot(state.recording_storage);
  if (!storage) return std::unexpected(storage.error());
  // Two failures are possible here: the slot's lock, checked above, and an error stored in the
  // slot in place of the storage.
  if (!**storage) return std::unexpected((**storage).error());
  platform::Platform& p = state.platform;
  auto deleted =
      audio::delete_tool_recording({p.files, p.directories}, audio::library_roots(***storage), id,
                                   expected_created_unix_ms, confirmed);
  // A failed delete returns before the loop below, so no path loses its access.
  if (!deleted) return fail(format_prefixed_error(deleted.error()));
  // The recording stays deleted whatever happens here; what was forbidden stays so.
  for (const std::string& path : deleted->source_paths)
    if (auto forbidden = scope.forbid_file(path); !forbidden)
      return fail("录音已删除，但撤销试听授权失败：" + forbidden.error().message);
  return audio::recording_delete_result_json(*deleted);
}

std::vector<app::CommandSpec> audio_delete_commands() {
  return {
      {"audio_recording_delete", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<RecordingDeleteRequest>(in);
         if (!request) return std::unexpected(request.error());
         // A malformed id is refused before any lock is taken.
         auto id = parse_labeled_uuid("录音", request->id);
         if (!id) return std::unexpected(id.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         // The lambda borrows the request, id and state from this call, so it must finish before
         // the row returns.
         return as_task("删除录音任务失败：", [&] {
           return delete_recording_blocking(**state, in.app().asset_scope(), *id,
                                            request->expected_created_unix_ms, request->confirmed);
         });
       }},
  };
}

}  // namespace kova::ipc
