#pragma once
// The candidate analysis as the front end runs it: one job at a time on its own
// thread, started beside neither the real-time route nor a recording, followed by
// polling and stopped by a cancel. Each command answers the same status object at
// once and never waits for the job.
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "core/result.h"
#include "ipc/audio_state.h"
#include "json/value.h"

namespace kova::config {
struct PickedPlaces;
}

namespace kova::ipc {

// Starts the job on "audio-offline-analysis"; its status, or the first refusal.
Result<json::Value> analyze_file(AudioState& state, const std::string& path);
// Raises the running job's flag, if there is one; the status.
Result<json::Value> cancel_analysis(AudioState& state);

// audio_analyze_file {path}, audio_analysis_status, audio_analysis_cancel. Only a
// file the open dialog of `picked` returned in this run is analysed.
std::vector<app::CommandSpec> audio_analysis_commands(const config::PickedPlaces& picked);

}  // namespace kova::ipc
