/*
 * Looks the main window up by its label on each call instead of keeping a handle, so showing and
 * hiding do nothing while it is absent; the argument check compares whole strings, so
 * "--autostart-hidden=1" does not match.
 */
#include "app/main_window.h"

#include <algorithm>

#include "app/window_memory.h"

namespace kova::app {

void show_main_window(platform::shell::AppHandle& app) {
  auto window = app.get_window(kMainWindow);
  if (!window) return;
  // Failures to hand an operation to the event loop are ignored.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
  request_webview_memory_target(app);
}

void hide_main_window_on_main_thread(platform::shell::AppHandle& app) {
  if (auto window = app.get_window(kMainWindow)) (void)window->hide();
}

bool has_autostart_hidden(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kAutostartHiddenArg) != args.end();
}

}  // namespace kova::app
