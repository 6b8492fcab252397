/*
 * Turns each web view process failure into a recovery step and words that step for the log.
 * on_failure charges a failed process against a sliding time window, one kept for reloads and one
 * for remakes, and a window that is full sends the page to the browser window for good. log_text
 * reads the same budget but no state, so it can be called for a step at any time.
 */
#include "platform/shell/web_view_recovery.h"

namespace kova::platform::shell {
namespace {

// "1 分钟", "30 秒", "250 毫秒".
std::string span_text(std::chrono::nanoseconds span) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(span).count();
  // Largest unit that divides evenly: 60000 ms gives "1 分钟", 90000 ms "90 秒", 1500 ms "1500 毫秒".
  if (ms % 60'000 == 0) return std::to_string(ms / 60'000) + " 分钟";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " 秒";
  return std::to_string(ms) + " 毫秒";
}

// Forgets the times older than `within`; true when fewer than `allowed` are left, and
// then `now` is kept among them.
bool take_one_within(std::deque<std::chrono::nanoseconds>& times, std::size_t allowed,
                     std::chrono::nanoseconds within, std::chrono::nanoseconds now) {
  while (!times.empty() && now - times.front() >= within) times.pop_front();
  // Times must arrive in order, since only the oldest are dropped. With 3 allowed in a minute,
  // failures at 0, 10 and 20 s are taken and one at 50 s is refused; had it come at 60 s, the
  // entry from 0 s would have expired.
  if (times.size() >= allowed) return false;
  times.push_back(now);
  return true;
}

}  // namespace

WebViewRecoveryStep WebViewRecovery::on_failure(WebViewProcessFailure failure, std::chrono::nanoseconds monotonic) {
  if (given_up_) return WebViewRecoveryStep::None;
  WebViewRecoveryStep step = WebViewRecoveryStep::None;
  switch (failure) {
    case WebViewProcessFailure::RenderProcessExited:
      step = take_one_within(reloads_, budget_.reloads, budget_.within, monotonic)
                 ? WebViewRecoveryStep::ReloadPage
                 : WebViewRecoveryStep::OpenInBrowserWindowAfterReloads;
      break;
    case WebViewProcessFailure::BrowserProcessExited:
      step = take_one_within(remakes_, budget_.remakes, budget_.remakes_within, monotonic)
                 ? WebViewRecoveryStep::RecreateController
                 : WebViewRecoveryStep::OpenInBrowserWindow;
      break;
    case WebViewProcessFailure::RenderProcessUnresponsive:
    case WebViewProcessFailure::Other:
      break;
  }
  // Latched, so entries that expire later cannot bring reloads back once the page has moved.
  given_up_ = step == WebViewRecoveryStep::OpenInBrowserWindow ||
              step == WebViewRecoveryStep::OpenInBrowserWindowAfterReloads;
  return step;
}

std::string WebViewRecovery::log_text(WebViewRecoveryStep step) const {
  switch (step) {
    case WebViewRecoveryStep::ReloadPage:
      return "WebView2 的页面进程意外退出，重新载入页面";
    case WebViewRecoveryStep::RecreateController:
      return "WebView2 的浏览器进程意外退出，重新创建主窗口的网页视图";
    case WebViewRecoveryStep::OpenInBrowserWindow:
      return "WebView2 的浏览器进程再次意外退出，主窗口改在浏览器窗口中打开";
    case WebViewRecoveryStep::OpenInBrowserWindowAfterReloads:
      return "WebView2 的页面进程在 " + span_text(budget_.within) + "内重新载入 " + std::to_string(budget_.reloads) +
             " 次后又意外退出，主窗口改在浏览器窗口中打开";
    case WebViewRecoveryStep::None:
      break;
  }
  return {};
}

}  // namespace kova::platform::shell
