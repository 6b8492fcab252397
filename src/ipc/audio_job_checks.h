#pragma once
// The checks the offline, recording, delete and storage commands make before they
// touch a recording or its folders: no separation, analysis, recording or real-time
// route may still run, and a waveform load in flight is cancelled. Each takes its
// slot through the one locking routine, so a poisoned slot refuses with its own text,
// and collects a job that has ended first.
#include <string_view>

#include "core/result.h"
#include "ipc/audio_state.h"

namespace kova::ipc {

// Locks "route" and lets it go again; `busy` while the route is running.
Result<void> refuse_running_route(AudioState& state, std::string_view busy);
// Locks "separation", collects an ended job and lets it go again; `busy` while its
// job thread still runs.
Result<void> refuse_running_separation(AudioState& state, std::string_view busy);
// Locks "analysis" and collects an ended job; `busy` while the analysis still runs,
// else the held slot.
Result<AudioSlotGuard<AnalysisJob>> hold_idle_analysis(AudioState& state, std::string_view busy);
// Locks "recording" and collects an ended thread; `busy` while one is still held,
// else the held slot.
Result<AudioSlotGuard<RecordingSession>> hold_idle_recording(AudioState& state, std::string_view busy);
// Locks "waveform", takes the load's cancel flag out and raises it.
Result<void> cancel_waveform_load(AudioState& state);

}  // namespace kova::ipc
