#pragma once
// Every work of the desktop whose run can outlast a second, listed once with how a
// quit ends it. A quit ends the process within the safe exit's bound, so each of these
// must end at the process's ending (or, for an installer's own run, keep the quit
// until it ends) and write nothing after it. The quit tests run one row per entry and
// fail on an entry without its row: a long work is added here when it is written.
// The same list says which works every page follows (the dispatcher's "long-work"
// event), whichever page asked for them.
#include <string_view>

namespace kova::app {

enum class LongWorkKind {
  command,        // a page's call; while it runs the quit answers it as closing
  resident_loop,  // a thread of the desktop's own
};

// How the work meets the process's ending.
enum class QuitEnding {
  // It looks at the ending between its steps (CPU Sets, targets, measurement
  // windows) and keeps nothing of the steps done.
  between_steps,
  // Its waits are stoppable sleeps on the platform clock.
  stoppable_wait,
  // Its outside request carries the ending as its stop.
  request_stopped,
  // Its child is tied to the desktop and ended; a trace session it began is stopped.
  child_ended,
  // An installer's own run: the quit is kept, said, and carried out when it ends.
  kept_until_run_ends,
};

// Which quit test runs the entry's row.
enum class QuitTest {
  long_work,  // a quit while the work runs against the machine
  download,   // a quit while the work waits on the outside services
  // Its subsystem's own tests end it at the process's ending or keep the quit (the
  // PresentMon package's download and its installer window, the component's install).
  subsystem,
};

struct LongWork {
  // The command's name, then its action where one command does several works; or the
  // resident loop's thread name.
  std::string_view name;
  LongWorkKind kind;
  QuitEnding ending;
  QuitTest test;
  // What a quit leaves of it.
  std::string_view leaves;
  // Every page shows it running and then its outcome, whichever page asked for it.
  bool pages_follow = false;
};

inline constexpr LongWork kLongWork[] = {
    {"timer_precision scan", LongWorkKind::command, QuitEnding::child_ended, QuitTest::long_work,
     "the probe ended and the timer request put back", true},
    {"measure_presentmon_diagnostic", LongWorkKind::command, QuitEnding::child_ended,
     QuitTest::long_work, "the sidecar ended and its trace session stopped", true},
    {"measure_presentmon_sample", LongWorkKind::command, QuitEnding::child_ended, QuitTest::long_work,
     "the sidecar and its console ended"},
    {"measure_presentmon_conformance", LongWorkKind::command, QuitEnding::child_ended,
     QuitTest::long_work, "the probe and the console ended", true},
    {"cpu_intelligence calibrate", LongWorkKind::command, QuitEnding::between_steps,
     QuitTest::long_work, "no profile and no history round", true},
    {"memory_optimizer_cleanup", LongWorkKind::command, QuitEnding::between_steps,
     QuitTest::long_work, "the targets trimmed so far; no system cache cleanup and no report"},
    {"account login", LongWorkKind::command, QuitEnding::request_stopped, QuitTest::long_work,
     "no session and no release record"},
    {"measure_runtime_resource_baseline", LongWorkKind::command, QuitEnding::stoppable_wait,
     QuitTest::long_work, "no measurement recorded and no timed return of the window", true},
    {"measure_dpc_isr", LongWorkKind::command, QuitEnding::stoppable_wait, QuitTest::long_work,
     "the kernel session stopped; no report", true},
    {"tweak_apply service", LongWorkKind::command, QuitEnding::stoppable_wait, QuitTest::long_work,
     "the unfinished record, which stands as the original"},
    {"runtime_probe game", LongWorkKind::command, QuitEnding::stoppable_wait, QuitTest::long_work,
     "the game's own value put back and its journal settled"},
    {"live_player_download", LongWorkKind::command, QuitEnding::request_stopped, QuitTest::download,
     "nothing staged", true},
    {"app_update download", LongWorkKind::command, QuitEnding::request_stopped, QuitTest::download,
     "nothing staged", true},
    {"live_player_launch runtime-download", LongWorkKind::command, QuitEnding::request_stopped,
     QuitTest::download, "nothing staged", true},
    {"live_player_launch runtime-install", LongWorkKind::command, QuitEnding::kept_until_run_ends,
     QuitTest::download, "what the installer installed", true},
    {"live_player_install", LongWorkKind::command, QuitEnding::kept_until_run_ends, QuitTest::subsystem,
     "the whole component or nothing", true},
    {"presentmon_installer_download", LongWorkKind::command, QuitEnding::request_stopped,
     QuitTest::subsystem, "no package", true},
    {"presentmon_installer_install", LongWorkKind::command, QuitEnding::stoppable_wait,
     QuitTest::subsystem, "the installer's window, open for the user", true},
};

}  // namespace kova::app
