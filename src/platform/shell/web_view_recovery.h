#pragma once
// What the desktop does when a process of its web view fails. The page's renderer
// ending leaves an error page: the page is loaded again, at most a few times in a
// short while; a page that keeps crashing goes to the browser window instead of
// reloading for ever. The browser process ending closes the web view for good: it is
// made again, once in a while; when the remade one's browser process ends too within
// that while, the page goes to the browser window instead. A desktop that runs for days
// sees a browser process end now and then (a driver reset after a resume): each of
// those, far apart, is mended by a remake. The start-up log (the standard error stream) says which.
// Other failures (an unresponsive page, the GPU process, which the runtime starts
// again itself, a frame's renderer) change nothing, nor does anything once the page
// has gone to the browser window.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace kova::platform::shell {

enum class WebViewProcessFailure {
  BrowserProcessExited,
  RenderProcessExited,
  RenderProcessUnresponsive,
  Other,
};

enum class WebViewRecoveryStep {
  None,
  ReloadPage,
  RecreateController,
  // The browser process ended again after the web view was made anew.
  OpenInBrowserWindow,
  // The renderer ended once more after the reloads the budget allows.
  OpenInBrowserWindowAfterReloads,
};

// How many reloads a crashing renderer gets within how long, and how many remakes of
// the web view an ending browser process gets within how long.
struct WebViewReloadBudget {
  std::size_t reloads = 3;
  std::chrono::nanoseconds within = std::chrono::minutes(1);
  std::size_t remakes = 1;
  std::chrono::nanoseconds remakes_within = std::chrono::minutes(10);
};

class WebViewRecovery {
 public:
  explicit WebViewRecovery(WebViewReloadBudget budget = {}) : budget_(budget) {}
  // `monotonic`: when the failure came, on a monotonic clock.
  WebViewRecoveryStep on_failure(WebViewProcessFailure failure, std::chrono::nanoseconds monotonic);
  // The log line for a step ("" for None), without the "kova: " prefix.
  std::string log_text(WebViewRecoveryStep step) const;

 private:
  WebViewReloadBudget budget_;
  // When the reloads and the remakes within the budget's spans were made, oldest first.
  std::deque<std::chrono::nanoseconds> reloads_;
  std::deque<std::chrono::nanoseconds> remakes_;
  bool given_up_ = false;
};

}  // namespace kova::platform::shell
