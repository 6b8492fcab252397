/*
 * Ends the audio jobs in a fixed order when the application exits, and can tell beforehand whether
 * there is anything to end. The stop raises flags first, then waits at the offline gate, then ends
 * the threads and the route. It takes slots even when they are poisoned, so a broken lock does not
 * leave a thread behind; the probe only tries locks and never waits.
 */
#include "ipc/audio_exit.h"

namespace kova::ipc {
namespace {

// The slot's guard whatever an earlier holder did; a poisoned one is reported.
template <class T>
AudioSlotGuard<T> take_for_exit(AudioSlot<T>& slot, const AudioExitRoutines& routines) {
  // The guard itself is returned, so a caller that dereferences it inside a call keeps the slot
  // locked until that call ends.
  auto guard = slot.lock_even_if_poisoned();
  if (guard.poisoned()) routines.error_line("kova: " + audio_slot_poisoned_text(slot.name()));
  return guard;
}

// The flag is raised before the slot lets go of it, as afterwards it can no longer be reached from
// here. A null flag means there is nothing to cancel.
void raise_and_clear(CancelFlag& flag) {
  if (flag) flag->store(true);
  flag.reset();
}

// What `read` says of the slot's value when its lock is free; true when it is not.
template <class T, class Read>
bool busy_or(AudioSlot<T>& slot, Read read) {
  auto guard = slot.try_lock();
  return !guard || read(**guard);
}

// A thread that has finished but is not yet collected does not count as work.
template <class Job>
bool job_running(const Job& job) {
  return job.thread && !job.thread->finished();
}

}  // namespace

bool audio_exit_has_work(AudioState& state) {
  // The gate is let go again at once, so the answer is a snapshot and not a reservation.
  if (!state.offline_gate.try_hold()) return true;
  return busy_or(state.recording, job_running<RecordingSession>) ||
         busy_or(state.analysis, job_running<AnalysisJob>) ||
         busy_or(state.separation, job_running<SeparationState>) ||
         busy_or(state.route_runtime, [](const std::optional<audio::RouteHandle>& route) { return route.has_value(); });
}

audio::EngineResult<void> AudioExitRoutines::stop_route_thread(audio::RouteHandle handle) {
  auto stopped = audio::stop_route(std::move(handle));
  if (!stopped) return audio::engine_fail(std::move(stopped.error()));
  return {};
}

Result<void> stop_audio_on_exit(AudioState& state, const AudioExitRoutines& routines) {
  // No new offline job from here on.
  state.exiting.store(true);
  // Raised before the wait at the gate, so work that watches its flag can end early.
  raise_and_clear(*take_for_exit(state.waveform, routines));
  raise_and_clear(*take_for_exit(state.assisted, routines));
  // The running offline job finishes first; nothing starts while the hook runs.
  auto gate = state.offline_gate.hold();
  if (gate.poisoned()) routines.error_line("kova: " + audio_slot_poisoned_text("offline_gate"));
  routines.end_recording(*take_for_exit(state.recording, routines), state.platform.clock);
  routines.end_analysis(*take_for_exit(state.analysis, routines));
  routines.end_separation(*take_for_exit(state.separation, routines));
  std::optional<audio::RouteHandle> handle;
  {
    // The handle is moved out under the lock and stopped after it is released, so nobody waits on
    // this slot while the route thread ends.
    auto runtime = take_for_exit(state.route_runtime, routines);
    if (*runtime) {
      handle.emplace(std::move(**runtime));
      // Moving from an optional's value leaves it engaged; without the reset the slot would still
      // seem to hold a route.
      runtime->reset();
    }
  }
  if (handle) {
    auto stopped = routines.stop_route(std::move(*handle));
    if (!stopped) {
      if (auto route = state.route.lock_even_if_poisoned(); !route.poisoned())
        audio::route_mark_failed(*route, stopped.error().code, stopped.error().message);
      return fail(format_prefixed_error(stopped.error()));
    }
  }
  // Also reached when there was no handle, so the status reads stopped either way.
  audio::route_mark_stopped(*take_for_exit(state.route, routines), std::string(kExitStopNote));
  *take_for_exit(state.route_context, routines) = RouteContext{};
  return {};
}

}  // namespace kova::ipc
