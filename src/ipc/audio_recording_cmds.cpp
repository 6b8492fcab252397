#include "ipc/audio_recording_cmds.h"

#include "ipc/audio_recording_control.h"
#include "ipc/audio_state.h"
#include "library/library.h"

namespace kova::ipc {

std::vector<app::CommandSpec> audio_recording_commands() {
  const auto with_session = [](app::CommandInputs& in, auto&& body) -> Result<json::Value> {
    auto state = in.state<AudioState>("state");
    if (!state) return std::unexpected(state.error());
    auto recording = lock_audio_slot((*state)->recording);
    if (!recording) return std::unexpected(recording.error());
    return body(**recording, (*state)->platform.clock);
  };
  return {
      {"audio_recording_stop", app::CommandMode::Sync,
       [with_session](app::CommandInputs& in) {
         return with_session(in, [](RecordingSession& session, platform::Clock& clock) {
           request_recording_stop(session, clock);
           return recording_status(session, clock);
         });
       }},
      {"audio_recording_status", app::CommandMode::Sync,
       [with_session](app::CommandInputs& in) {
         return with_session(in, [](RecordingSession& session, platform::Clock& clock) {
           return recording_status(session, clock);
         });
       }},
      {"audio_recording_paths", app::CommandMode::Sync,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         auto root = recording_root_for_paths(**state);
         if (!root) return std::unexpected(root.error());
         auto recordings = audio::recordings_dir((*state)->platform.files, *root);
         if (!recordings) return fail(format_prefixed_error(recordings.error()));
         return json::Value::object({{"root", *root}, {"recordings", *recordings}});
       }},
      // ShellExecuteW may wait for the file manager: never on the delivering thread.
      {"audio_open_recordings_folder", app::CommandMode::Async,
       [](app::CommandInputs& in) -> Result<json::Value> {
         auto state = in.state<AudioState>("state");
         if (!state) return std::unexpected(state.error());
         auto root = recording_root_for_paths(**state);
         if (!root) return std::unexpected(root.error());
         platform::Platform& p = (*state)->platform;
         if (auto opened = audio::open_recordings_folder(p.files, p.shell_icons, *root); !opened)
           return fail(format_prefixed_error(opened.error()));
         return json::Value();
       }},
  };
}

}  // namespace kova::ipc
