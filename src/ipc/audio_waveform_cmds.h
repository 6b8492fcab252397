#pragma once
// The overview waveform of a library entry. Only the newest load counts: each load
// raises the cancel flag of the one still in flight, and so do a recording start, a
// delete and the exit. Decoding is refused while a recording or the real-time route
// runs.
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "core/result.h"
#include "documents/uuid_text.h"
#include "ipc/audio_slot.h"
#include "ipc/audio_state.h"
#include "json/value.h"

namespace kova::ipc {

inline constexpr const char* kStaleWaveformSource = "所选音频与录音库身份不一致，请刷新录音库；不展示过期波形";

// The entry resolved, decoded under `cancel` and checked against the library's record
// of it; the summary, or the work's own text.
Result<json::Value> waveform_load_blocking(platform::Platform& platform, const std::string& data_dir,
                                           const std::vector<std::string>& roots, const audio::Uuid& id,
                                           const CancelFlag& cancel);
Result<json::Value> load_waveform(AudioState& state, const audio::Uuid& id);

// "audio_waveform_load".
std::vector<app::CommandSpec> audio_waveform_commands();

}  // namespace kova::ipc
