#pragma once
// The assisted equaliser on a library recording: the levels of a footstep reference
// segment in the fixed bands, and the recording rendered through the live route's
// DSP as a preview the page may play. Only the newest assisted request counts: each
// one raises the flag of the request before it, and a superseded request answers its
// superseded text (deleting a preview it rendered) instead of a result. The works
// wait for the offline gate one at a time, and a superseded one stops waiting at once.
#include <optional>
#include <vector>

#include "app/dispatcher.h"
#include "core/result.h"
#include "ipc/audio_library_entry.h"
#include "ipc/audio_records.h"
#include "ipc/audio_state.h"
#include "json/value.h"
#include "platform/shell.h"

namespace kova::ipc {

// The blocking works: under the offline gate, the busy checks again, then the
// measurement or the render; each answers its own texts.
Result<json::Value> assisted_preview_blocking(AudioState& state, const LibraryLocation& location,
                                              const audio::Uuid& id, const std::optional<Segment>& segment,
                                              const CancelFlag& cancel);
Result<json::Value> assisted_render_blocking(AudioState& state, const LibraryLocation& location,
                                             const audio::Uuid& id, const AssistedRenderRequest& request,
                                             const CancelFlag& cancel);

Result<json::Value> assisted_preview(AudioState& state, const AssistedRequest& request);
Result<json::Value> assisted_render(AudioState& state, platform::shell::AssetScope& scope,
                                    const AssistedRenderRequest& request);

// audio_assisted_preview, audio_assisted_render {request}.
std::vector<app::CommandSpec> audio_assisted_commands();

}  // namespace kova::ipc
