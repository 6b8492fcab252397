#pragma once
// What the desktop does when a process of its web view fails. The page's renderer
// ending leaves an error page: the page is loaded again. The browser process ending
// closes the web view for good: it is made again, once; when that one's browser
// process ends too, the page goes to the browser window instead. The start-up log (the
// standard error stream) says which. Other failures (an unresponsive page, the GPU
// process, which the runtime starts again itself, a frame's renderer) change nothing.
#include <string>

namespace kova::platform::shell {

enum class WebViewProcessFailure {
  BrowserProcessExited,
  RenderProcessExited,
  RenderProcessUnresponsive,
  Other,
};

enum class WebViewRecoveryStep { None, ReloadPage, RecreateController, OpenInBrowserWindow };

class WebViewRecovery {
 public:
  WebViewRecoveryStep on_failure(WebViewProcessFailure failure);
  // The log line for a step ("" for None), without the "kova: " prefix.
  static std::string log_text(WebViewRecoveryStep step);

 private:
  int browser_exits_ = 0;
};

}  // namespace kova::platform::shell
