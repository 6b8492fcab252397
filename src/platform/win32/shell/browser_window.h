#pragma once
// The desktop's window on Windows: the page in the user's browser. Microsoft Edge
// opens it as an app window (no tabs, no address bar); without Edge the default
// browser opens it. Either runs as the signed-in user, not with the program's rights.
#include <string>

namespace kova::platform::win32 {

void open_browser_window(const std::string& url);

}  // namespace kova::platform::win32
