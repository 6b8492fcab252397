#pragma once
// The audio module's part of the safe exit: marks the module as exiting, stops the
// waveform and assisted jobs, waits for the running offline job, ends the recording,
// the analysis and the separation, and stops the real-time route, in that order.
#include <functional>
#include <string_view>

#include "app/stderr_line.h"
#include "core/result.h"
#include "engine/engine_error.h"
#include "ipc/audio_state.h"

namespace kova::ipc {

inline constexpr const char* kExitStopNote = "应用退出前已停止实时音频链路";

// What the hook does to each job and to the route; the jobs' own routines unless a
// caller replaces one.
struct AudioExitRoutines {
  std::function<void(RecordingSession&, platform::Clock&)> end_recording = end_recording_state;
  std::function<void(AnalysisJob&)> end_analysis = end_analysis_state;
  std::function<void(SeparationState&)> end_separation = end_separation_state;
  // Consumes the handle: the route thread has ended when it returns.
  std::function<audio::EngineResult<void>(audio::RouteHandle)> stop_route = stop_route_thread;
  // A lock found poisoned on the way: "kova: 音频模块状态锁损坏：<slot>".
  std::function<void(std::string_view)> error_line = app::write_stderr_line;

  static audio::EngineResult<void> stop_route_thread(audio::RouteHandle handle);
};

// The exit hook. A lock found poisoned does not stop it: the steps only raise flags,
// join threads and mark the status, so it says which lock on standard error and goes
// on. Only a route that fails to stop ends it, with the error's code: message (the
// status is then failed and the route context kept).
Result<void> stop_audio_on_exit(AudioState& state, const AudioExitRoutines& routines = {});

// Whether the exit hook would find work: an offline job, a recording, an analysis or
// a separation running, or the real-time route. Never waits for a lock: one held by
// work under way counts as work.
bool audio_exit_has_work(AudioState& state);

}  // namespace kova::ipc
