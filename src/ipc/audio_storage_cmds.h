#pragma once
// Where new recordings go: the description of the recording storage and its change
// to the installation default or a folder of the user's choice, with an optional copy
// of the existing recordings that a shutdown cuts between two recordings.
#include <vector>

#include "app/dispatcher.h"
#include "core/result.h"
#include "ipc/audio_records.h"
#include "ipc/audio_state.h"
#include "json/value.h"

namespace kova::config {
struct PickedPlaces;
}

namespace kova::ipc {

Result<json::Value> read_recording_storage_blocking(AudioState& state);
Result<json::Value> set_recording_storage_blocking(AudioState& state, const StorageSetRequest& request);

// "audio_recording_storage_info", "audio_recording_storage_set". A custom root is
// taken only when the folder dialog of `picked` returned it in this run.
std::vector<app::CommandSpec> audio_storage_commands(const config::PickedPlaces& picked);

}  // namespace kova::ipc
