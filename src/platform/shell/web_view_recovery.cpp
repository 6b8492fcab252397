#include "platform/shell/web_view_recovery.h"

namespace kova::platform::shell {

WebViewRecoveryStep WebViewRecovery::on_failure(WebViewProcessFailure failure) {
  switch (failure) {
    case WebViewProcessFailure::RenderProcessExited:
      return WebViewRecoveryStep::ReloadPage;
    case WebViewProcessFailure::BrowserProcessExited:
      return ++browser_exits_ == 1 ? WebViewRecoveryStep::RecreateController
                                   : WebViewRecoveryStep::OpenInBrowserWindow;
    case WebViewProcessFailure::RenderProcessUnresponsive:
    case WebViewProcessFailure::Other:
      break;
  }
  return WebViewRecoveryStep::None;
}

std::string WebViewRecovery::log_text(WebViewRecoveryStep step) {
  switch (step) {
    case WebViewRecoveryStep::ReloadPage:
      return "WebView2 的页面进程意外退出，重新载入页面";
    case WebViewRecoveryStep::RecreateController:
      return "WebView2 的浏览器进程意外退出，重新创建主窗口的网页视图";
    case WebViewRecoveryStep::OpenInBrowserWindow:
      return "WebView2 的浏览器进程再次意外退出，主窗口改在浏览器窗口中打开";
    case WebViewRecoveryStep::None:
      break;
  }
  return {};
}

}  // namespace kova::platform::shell
