/*
 * Runs one stem separation as a thread's body and folds the ended thread's outcome into the slot.
 * The body takes no slot, so its result waits in the job until a reap collects it or the exit's
 * join drops it.
 */
#include "ipc/audio_separation_state.h"

namespace kova::ipc {

std::expected<audio::SeparationResult, std::string> separation_thread(platform::Platform& platform,
                                                                      const SeparationJobInputs& inputs,
                                                                      const std::atomic<bool>& cancel,
                                                                      audio::SemanticProgress& progress) {
  auto result = audio::run_semantic_separation(platform, audio::SourceFile(inputs.source, inputs.held->handle()),
                                               inputs.data_dir, inputs.component, inputs.references, cancel, progress);
  // Let go before the outcome is looked at, so a failed run frees the source as well.
  inputs.held->release();
  if (!result) return std::unexpected(audio::engine_error_detail(result.error()));
  return std::move(*result);
}

void reap_separation_thread(SeparationState& state) {
  auto outcome = take_ended_job(state.thread, state.cancel, kSeparationThreadAbnormal);
  if (!outcome) return;
  if (*outcome) {
    // Copied out first: the next line moves the whole outcome away.
    state.source_sha256 = (*outcome)->source_sha256;
    state.result = std::move(**outcome);
    state.error.reset();
  } else {
    // A failure also drops an earlier job's stems, while source_sha256 keeps what it held.
    state.error = std::move(outcome->error());
    state.result.reset();
  }
}

void end_separation_state(SeparationState& state) { cancel_and_join_job(state.thread, state.cancel); }

}  // namespace kova::ipc
