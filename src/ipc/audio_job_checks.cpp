#include "ipc/audio_job_checks.h"

#include "ipc/audio_recording_control.h"

namespace kova::ipc {
namespace {

// A job whose thread is still there and has not ended. An ended one is collected by
// its own commands, which own what it answered.
template <class Thread>
bool still_running(const std::optional<Thread>& thread) {
  return thread && !thread->finished();
}

}  // namespace

Result<void> refuse_running_separation(AudioState& state, std::string_view busy) {
  auto separation = lock_audio_slot(state.separation);
  if (!separation) return std::unexpected(separation.error());
  if (still_running((*separation)->thread)) return fail(std::string(busy));
  return {};
}

Result<AudioSlotGuard<AnalysisJob>> hold_idle_analysis(AudioState& state, std::string_view busy) {
  auto analysis = lock_audio_slot(state.analysis);
  if (!analysis) return std::unexpected(analysis.error());
  if (still_running((*analysis)->thread)) return fail(std::string(busy));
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
  if (CancelFlag flag = std::exchange(**waveform, nullptr)) flag->store(true);
  return {};
}

}  // namespace kova::ipc
