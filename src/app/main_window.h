#pragma once
// The main window (label "main") and the operations every path that shows or hides
// it goes through.
#include "platform/shell.h"

namespace kova::app {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kAutostartHiddenArg = "--autostart-hidden";

// Brings the main window forward: show, unminimise, focus.
void show_main_window(platform::shell::AppHandle& app);

// The closure the hidden start sends to the main thread: hides "main" if it exists.
void hide_main_window_on_main_thread(platform::shell::AppHandle& app);

// True when `args` holds "--autostart-hidden" as a whole argument.
bool has_autostart_hidden(const std::vector<std::string>& args);

}  // namespace kova::app
