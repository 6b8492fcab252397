#include "ipc/audio_recording_session.h"

namespace kova::ipc {

void end_recording_state(RecordingSession& session) {
  if (session.stop_flag) session.stop_flag->store(true);
  if (session.thread) {
    (void)session.thread->join();
    session.thread.reset();
  }
  session.stop_flag.reset();
}

}  // namespace kova::ipc
