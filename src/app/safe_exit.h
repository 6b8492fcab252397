#pragma once
// The safe exit: everything the application changed in the running system is put
// back or shut down in a fixed order before the process ends. When a restore fails
// the process stays up, the gate remembers it, the tray tooltip says so, the main
// window comes forward and the page receives the message, so the user can retry.
#include "app/desktop_services.h"
#include "app/operation_gate.h"
#include "platform/shell.h"

namespace kova::app {

inline constexpr const char* kExitIncompleteTooltip = "Kova · 安全退出未完成";
inline constexpr const char* kBackgroundRestoreErrorEvent = "background-restore-error";
// The quit waits for an installer's run to end; the payload says so.
inline constexpr const char* kQuitPendingEvent = "quit-pending";

// The user quits (the tray's quit item): the safe exit starts on a thread of its own.
// While an install or removal holds the gate the quit is kept and carried out when it
// ends (a download or status check is stopped for it; an installer's run is waited for
// and the user told so). When an exit is already under way, the main window comes
// forward and the page hears why nothing happened.
void begin_safe_exit(platform::shell::AppHandle& app, DesktopServices& services);
// The system asks the application to end: the same quit, silent when the application
// is already on its way out. The session's end waits for no installer's run.
void on_quit_requested(platform::shell::AppHandle& app, DesktopServices& services,
                       platform::shell::QuitCause cause = platform::shell::QuitCause::request);

// Blocks (process restores, the component host's wait): never on the main thread.
Result<void> restore_on_exit(const ExitSteps& steps);
// An update install whose installer failed to start puts the application back into
// normal service with this.
void clear_exit_flags(const ExitSteps& steps);
// Whether the safe exit has work that must finish before the process ends: an
// operation through the gate (an exit under way, an update or component install or
// removal, a restore left incomplete) or anything the exit steps would restore or
// stop. Answers at once, on any thread; no gate counts as an idle one.
bool exit_has_unfinished_work(const OperationGate* gate, const ExitSteps& steps);

// Body of the exit thread; owns the gate's exit guard.
void exit_after_restore(platform::shell::AppHandle& app, DesktopServices& services,
                        OperationGuard guard);

}  // namespace kova::app
