#pragma once
// The stem separation job: the value of the audio state's "separation" slot. The
// separation commands fill it; the exit hook ends it.
#include <optional>

#include "engine/named_thread.h"
#include "ipc/audio_slot.h"

namespace kova::ipc {

struct SeparationState {
  CancelFlag cancel;
  std::optional<audio::NamedThread> thread;
};

// The exit's end of the job: the cancel flag raised, the thread taken out and joined
// (its result dropped), the job's shared record dropped.
void end_separation_state(SeparationState& state);

}  // namespace kova::ipc
