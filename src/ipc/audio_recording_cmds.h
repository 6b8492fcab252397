#pragma once
// The recording and library rows in the command table's order: start, stop, status
// and paths of the recording, delete, the storage location, the recordings folder,
// the library list, the import and the waveform. Stop, status, paths and the folder
// are this module's own.
#include <vector>

#include "app/dispatcher.h"

namespace kova::config {
struct PickedPlaces;
}

namespace kova::ipc {

// Eleven rows, from "audio_recording_start" to "audio_waveform_load".
// The storage root, imports and analysed files are only what the dialogs of `picked`
// returned in this run.
std::vector<app::CommandSpec> audio_recording_commands(const config::PickedPlaces& picked);

}  // namespace kova::ipc
