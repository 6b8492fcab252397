#include "ipc/audio_recording_session.h"

#include "ipc/audio_recording_control.h"

namespace kova::ipc {

void end_recording_state(RecordingSession& session, platform::Clock& clock) {
  // The time stops where the exit asked the recording to end, whatever the exit does next.
  request_recording_stop(session, clock);
  if (session.thread) {
    (void)session.thread->join();
    session.thread.reset();
  }
  session.stop_flag.reset();
}

}  // namespace kova::ipc
