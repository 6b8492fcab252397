#pragma once
// The bookkeeping of the one recording the audio commands run at a time: the value of
// the audio state's "recording" slot. The recording commands fill it; the exit hook
// ends it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "engine/named_thread.h"
#include "ipc/audio_slot.h"
#include "platform/clock.h"
#include "recording/recording.h"

namespace kova::ipc {

struct RecordingSession {
  std::optional<std::uint64_t> started_at_unix_ms;
  // The same moment on the monotonic clock, in nanoseconds.
  std::optional<std::uint64_t> start_instant_ns;
  bool elapsed_frozen = false;
  std::uint64_t frozen_elapsed_ms = 0;
  std::optional<std::uint32_t> requested_seconds;
  std::optional<std::string> selected_scope;
  std::optional<audio::SealedRecording> outcome;
  std::optional<std::string> error;
  // Shared with the running recording thread; raising it asks the thread to stop.
  CancelFlag stop_flag;
  // The running (or ended but not yet collected) recording thread.
  std::optional<audio::NamedTask<std::expected<audio::SealedRecording, std::string>>> thread;
  // Imports that have taken their place in the library and not yet written their
  // document or given up: each counts as an item already, as a running recording does.
  std::size_t imports_under_way = 0;
};

// The exit's end of the recording: the elapsed time fixed, the stop flag raised and the
// thread joined (its result dropped). Nothing runs afterwards.
void end_recording_state(RecordingSession& session, platform::Clock& clock);

}  // namespace kova::ipc
