/*
 * Builds the command rows for the recording and its library in one fixed order. Five lists, one
 * made here and four from sibling modules, are taken apart by `take_row` and put together again as
 * a single table. The four rows made here fetch the `AudioState` anew on each call. Stop and
 * status then work on the session under its slot lock, whereas paths and the folder need only the
 * storage root.
 */
#include "ipc/audio_recording_cmds.h"

#include <algorithm>

#include "ipc/audio_delete_cmds.h"
#include "ipc/audio_library_cmds.h"
#include "ipc/audio_recording_control.h"
#include "ipc/audio_state.h"
#include "ipc/audio_storage_cmds.h"
#include "ipc/audio_waveform_cmds.h"
#include "library/library.h"

namespace kova::ipc {

namespace {

std::vector<app::CommandSpec> recording_state_rows() {
  // Runs `body` while `recording` still holds the slot's lock, so the steps of one command see a
  // session that no other holder of the lock can change between them. A missing state or a failed
  // lock answers its own error and `body` does not run.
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
         // The stop only raises a flag, so the status read in the same locked call usually says
         // "stopping". Without a recording it is simply the current status.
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

// Takes the row named `name` out of `rows`.
app::CommandSpec take_row(std::vector<app::CommandSpec>& rows, std::string_view name) {
  // Precondition: `rows` holds a row of this name. Renaming a command therefore means changing its
  // row and the table below together.
  const auto it = std::ranges::find(rows, name, &app::CommandSpec::name);
  // The row is moved out before the erase, which ends the element that `it` points to.
  app::CommandSpec row = std::move(*it);
  rows.erase(it);
  return row;
}

}  // namespace

std::vector<app::CommandSpec> audio_recording_commands(const config::PickedPlaces& picked) {
  // These lists are used up row by row. A row added to one of them reaches the table only through
  // a `take_row` of its own below, and a name can be taken only once from its list.
  auto own = recording_state_rows();
  auto library = audio_library_commands(picked);
  auto removal = audio_delete_commands();
  auto storage = audio_storage_commands(picked);
  auto waveform = audio_waveform_commands();
  std::vector<app::CommandSpec> rows;
  rows.push_back(take_row(library, "audio_recording_start"));
  rows.push_back(take_row(own, "audio_recording_stop"));
  rows.push_back(take_row(own, "audio_recording_status"));
  rows.push_back(take_row(own, "audio_recording_paths"));
  rows.push_back(take_row(removal, "audio_recording_delete"));
  rows.push_back(take_row(storage, "audio_recording_storage_info"));
  rows.push_back(take_row(storage, "audio_recording_storage_set"));
  rows.push_back(take_row(own, "audio_open_recordings_folder"));
  rows.push_back(take_row(library, "audio_library_list"));
  rows.push_back(take_row(library, "audio_import_file"));
  rows.push_back(take_row(waveform, "audio_waveform_load"));
  return rows;
}

}  // namespace kova::ipc
