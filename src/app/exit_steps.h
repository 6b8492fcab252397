#pragma once
// The subsystems' parts of the safe exit, in the order the exit runs them. A step
// whose owner is not built yet stays empty: there is nothing of it to restore.
#include <functional>

#include "core/result.h"

namespace kova::app {

struct ExitSteps {
  // 1. Game runtime policies of the current game; raises the resident exit mark first.
  std::function<Result<void>()> recover_runtime_policies;
  // 2. The background stop flag, then a pass through the background lock so a pass
  //    or a rule save under way finishes before the restore.
  std::function<void()> raise_background_stop;
  std::function<void()> wait_for_background_lock;
  // 3. Every isolated background process.
  std::function<Result<void>()> restore_all_background_isolation;
  // 4. The real-time audio route (marks the audio module as exiting).
  std::function<Result<void>()> stop_audio;
  // 5. The live-player component host: closes its input, waits at most 15 s.
  std::function<Result<void>()> stop_live_player_host;
  // After a successful restore, before the exit request: the process's own timer
  // request, then the account session. Their outcome does not stop the exit.
  std::function<Result<void>()> release_timer;
  std::function<void()> release_session_on_exit;
  // clear_exit_flags: the three marks, in this order; then the audio module's mark.
  std::function<void()> lower_exit_restore_mark;
  std::function<void()> lower_background_stop;
  std::function<void()> lower_host_stopping;
  std::function<void()> lower_audio_exiting;

  // Whether steps 1, 3, 4 and 5 would find work, each read from the state its step
  // restores or stops, at once (never waiting for the work): while one answers yes
  // the end of the user's session is held up for the exit. Empty: nothing there.
  std::function<bool()> runtime_policies_in_force;
  std::function<bool()> background_isolation_in_force;
  std::function<bool()> audio_running;
  std::function<bool()> live_player_host_running;
};

}  // namespace kova::app
