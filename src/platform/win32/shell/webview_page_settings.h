#pragma once
// The settings the main window's web view starts with, before its first page: a
// desktop program's window, not a browser's. No developer tools, status bar or host
// objects; the message channel on; no browser shortcuts (F5 does not reload it
// mid-action, Ctrl+P does not print it); no zoom by Ctrl+wheel, Ctrl+plus/minus or a
// touchpad or touch-screen pinch; the default context menus as the shell holds them.
#include <string>
#include <vector>

#include "platform/win32/shell/webview2_com.h"

namespace kova::platform::win32 {

// Writes them, reading the switches that keep shortcuts and zoom off back; answers a
// start-up log line for each the runtime did not take (an older runtime lacks the
// shortcut or pinch setting).
std::vector<std::string> apply_page_settings(ICoreWebView2Settings& settings, bool default_context_menus);

}  // namespace kova::platform::win32
