#include "platform/win32/shell/runtime_missing_notice.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/shell/start_line.h"
#include "platform/win32/desktop/win32_user_launch.h"
#include "platform/win32/desktop/win32_webview2_loader.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

shell::WebViewUnavailable web_view_unavailable(std::uint32_t hresult) {
  return shell::web_view_unavailable(hresult, kWebView2LoaderFile);
}

void tell_web_view_unavailable(const shell::WebViewUnavailable& why) {
  static std::atomic<bool> told = false;
  if (told.exchange(true)) return;
  shell::write_start_line(why.why + "，主窗口改在浏览器窗口中打开");
  const shell::WebViewUnavailableAdvice advice = shell::web_view_unavailable_advice(why.kind);
  std::string text = why.why + "。\n\nKova 这次在浏览器窗口中打开。" + advice.text;
  if (advice.install_offered)
    text += "\n\n现在打开 WebView2 运行时的下载页面吗？\n" + std::string(kWebView2DownloadPage);
  const bool offered = advice.install_offered;
  const UINT style = offered ? MB_YESNO | MB_ICONINFORMATION
                             : MB_OK | (why.kind == shell::WebViewUnavailableKind::LoaderSignature ? MB_ICONWARNING
                                                                                                  : MB_ICONINFORMATION);
  std::thread([message = wide(text), style, offered] {
    if (MessageBoxW(nullptr, message.c_str(), L"Kova", style | MB_SETFOREGROUND) == IDYES && offered)
      (void)open_as_signed_in_user(kWebView2DownloadPage);
  }).detach();
}

}  // namespace kova::platform::win32
