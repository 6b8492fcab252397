#pragma once
// Deleting one of the tool's own recordings, in every copy, once the user confirmed
// it: never beside a recording, an analysis, a separation or another offline job, and
// the page loses its access to every file that went.
#include <cstdint>
#include <vector>

#include "app/dispatcher.h"
#include "core/result.h"
#include "documents/uuid_text.h"
#include "ipc/audio_state.h"
#include "json/value.h"
#include "platform/shell.h"

namespace kova::ipc {

Result<json::Value> delete_recording_blocking(AudioState& state, platform::shell::AssetScope& scope,
                                              const audio::Uuid& id, std::uint64_t expected_created_unix_ms,
                                              bool confirmed);

// "audio_recording_delete".
std::vector<app::CommandSpec> audio_delete_commands();

}  // namespace kova::ipc
