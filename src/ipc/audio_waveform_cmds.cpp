#include "ipc/audio_waveform_cmds.h"

#include "ipc/audio_recording_control.h"
#include "ipc/audio_job_checks.h"
#include "ipc/audio_records.h"
#include "ipc/task_failure.h"
#include "library/library.h"
#include "offline/media.h"
#include "platform/picked_file.h"

namespace kova::ipc {

Result<json::Value> waveform_load_blocking(platform::Platform& p, const std::string& data_dir,
                                           const std::vector<std::string>& roots,
                                           const audio::Uuid& id, const CancelFlag& cancel) {
  auto entry = audio::resolve_recording({p.files, p.directories}, data_dir, roots, id);
  if (!entry) return fail(format_prefixed_error(entry.error()));
  // An import's source is a file the user picked: it is read in its held folders,
  // through the held handle alone.
  auto held = platform::hold_picked_file(p.files, entry->source_path);
  if (!held) return std::unexpected(held.error());
  auto summary = audio::decode_media(p.files, audio::SourceFile(entry->source_path, held->handle()), *cancel);
  if (!summary) return fail(format_prefixed_error(summary.error()));
  if (summary->frames != entry->frames || summary->sample_rate != entry->sample_rate ||
      summary->channels != entry->channels ||
      (entry->source_sha256 && *entry->source_sha256 != summary->source_sha256))
    return fail(kStaleWaveformSource);
  return audio::media_summary_json(*summary);
}

Result<json::Value> load_waveform(AudioState& state, const audio::Uuid& id) {
  {
    auto recording = lock_audio_slot(state.recording);
    if (!recording) return std::unexpected(recording.error());
    reap_recording_thread(**recording, state.platform.clock);
    if ((*recording)->thread) return fail("录音进行中，停止后再加载波形；原声试听仍可使用");
  }
  if (auto route = refuse_running_route(state, "实时增强运行中，暂停离线波形解码；已加载波形仍可使用"); !route)
    return std::unexpected(route.error());
  auto data_dir = audio_data_dir_required(state);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto roots = recording_root_for_library(state);
  if (!roots) return std::unexpected(roots.error());
  CancelFlag flag = new_cancel_flag();
  {
    auto waveform = lock_audio_slot(state.waveform);
    if (!waveform) return std::unexpected(waveform.error());
    // Only the newest load counts: the one in flight stops at its next check.
    if (CancelFlag earlier = std::exchange(**waveform, flag)) earlier->store(true);
  }
  // A task that ends abnormally leaves its flag in the slot for the next load to replace.
  auto outcome = as_task("离线波形任务失败：", [&] {
    return waveform_load_blocking(state.platform, data_dir->text(), *roots, id, flag);
  });
  auto waveform = lock_audio_slot(state.waveform);
  if (!waveform) return std::unexpected(waveform.error());
  if (**waveform == flag) (**waveform).reset();
  return outcome;
}

std::vector<app::CommandSpec> audio_waveform_commands() {
  return {
      {"audio_waveform_load", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto request = audio_request<WaveformRequest>(in);
         if (!request) return std::unexpected(request.error());
         auto id = parse_labeled_uuid("音频", request->entry_id);
         if (!id) return std::unexpected(id.error());
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         return load_waveform(**state, *id);
       }},
  };
}

}  // namespace kova::ipc
