#include "ipc/audio_separation_state.h"

namespace kova::ipc {

void end_separation_state(SeparationState& state) {
  if (state.cancel) state.cancel->store(true);
  if (auto thread = std::move(state.thread)) {
    state.thread.reset();
    (void)thread->join();
  }
  state.cancel.reset();
}

}  // namespace kova::ipc
