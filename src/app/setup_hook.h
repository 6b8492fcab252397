#pragma once
// The hooks the desktop start installs on the shell: the setup hook, the window-event
// hook, the second-instance callback, and the threads they start.
#include <memory>

#include "app/desktop_services.h"
#include "platform/platform.h"
#include "platform/shell.h"

namespace kova::app {

// Runs once on the main thread after the windows exist and before the first command.
Result<void> setup_app(platform::shell::AppHandle& app, DesktopServices& services);

// Turns off the web view's own context menu of "main" and logs the outcome.
void disable_main_context_menu(platform::shell::AppHandle& app, platform::Platform& platform);

// The hidden logon start: sixteen hides 100 ms apart, so a window the shell shows on
// its own during start-up does not stay up; then four tray refreshes (about 3.1 s,
// 6.1 s, 12.1 s and 22.1 s in), since a notification area that starts late may not
// draw the icon.
void enforce_hidden_start(platform::shell::AppHandle& app, platform::Platform& platform);

// Starts the hidden-start thread when the process was launched with
// "--autostart-hidden"; answers whether it did.
bool start_hidden_if_autostarted(platform::shell::AppHandle& app, DesktopServices& services);

// Closing a window hides it; every event of "main" reaches the memory target.
void on_window_event(platform::shell::AppHandle& app, platform::shell::Window& window,
                     platform::shell::WindowEvent& event);

// A second launch brings the window forward unless it is a hidden logon start.
void on_second_instance(platform::shell::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);
// Whether a second launch finds Kova on its way out (its exit under way, or a quit
// kept until an installer's run ends): the launch then waits for this process to end
// and starts on its own, rather than bringing forward a window about to close.
bool ending_for_second_instance(platform::shell::AppHandle& app);

}  // namespace kova::app
