#pragma once
// The recording's own rows: stop it without waiting, report it, and name and open
// the recordings folder.
#include <vector>

#include "app/dispatcher.h"

namespace kova::ipc {

// "audio_recording_stop", "audio_recording_status", "audio_recording_paths",
// "audio_open_recordings_folder".
std::vector<app::CommandSpec> audio_recording_commands();

}  // namespace kova::ipc
