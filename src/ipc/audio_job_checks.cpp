/*
 * Locks a job's slot, collects a job that has ended, and refuses with the caller's text if one
 * remains. Some checks hand back the guard, so the job stays idle while the caller keeps it; the
 * others release the slot, and their answer holds only for that moment.
 */
#include "ipc/audio_job_checks.h"

#include "ipc/audio_recording_control.h"

namespace kova::ipc {

Result<void> refuse_running_route(AudioState& state, std::string_view busy) {
  auto route = lock_audio_slot(state.route);
  if (!route) return std::unexpected(route.error());
  if ((*route)->state == audio::RouteState::running) return fail(std::string(busy));
  return {};
}

Result<void> refuse_running_separation(AudioState& state, std::string_view busy) {
  auto separation = lock_audio_slot(state.separation);
  if (!separation) return std::unexpected(separation.error());
  // Must come before the test: an ended but uncollected thread would still read as busy.
  reap_separation_thread(**separation);
  if ((*separation)->thread) return fail(std::string(busy));
  return {};
}

Result<AudioSlotGuard<AnalysisJob>> hold_idle_analysis(AudioState& state, std::string_view busy) {
  auto analysis = lock_audio_slot(state.analysis);
  if (!analysis) return std::unexpected(analysis.error());
  reap_analysis_thread(**analysis);
  if ((*analysis)->thread) return fail(std::string(busy));
  return analysis;
}

Result<AudioSlotGuard<RecordingSession>> hold_idle_recording(AudioState& state,
                                                             std::string_view busy) {
  auto recording = lock_audio_slot(state.recording);
  if (!recording) return std::unexpected(recording.error());
  reap_recording_thread(**recording, state.platform.clock);
  if ((*recording)->thread) return fail(std::string(busy));
  return recording;
}

Result<void> cancel_waveform_load(AudioState& state) {
  auto waveform = lock_audio_slot(state.waveform);
  if (!waveform) return std::unexpected(waveform.error());
  // Taking the flag out means a second call finds nothing to raise. The load is only signalled,
  // not waited for.
  if (CancelFlag flag = std::exchange(**waveform, nullptr)) flag->store(true);
  return {};
}

}  // namespace kova::ipc
