#pragma once
// The audio commands' rows. This module opens the audio group of the command table
// with the preset, binding and route-profile commands; each answers its document as
// JSON or one text. They are Async rows: their store operations flush to disk and
// wait for the store's lock file, never on the thread that delivers calls.
#include <vector>

#include "app/dispatcher.h"
#include "app/process_services.h"

namespace kova::ipc {

// audio_preset_list, _load, _save, _delete, _export, _import {request} (none for the
// list); audio_bindings_load, audio_bindings_save {request}; audio_route_profile_list,
// audio_route_profile_save {request} (always the managed-route refusal).
std::vector<app::CommandSpec> audio_store_commands(app::ProcessServices& services);

}  // namespace kova::ipc
