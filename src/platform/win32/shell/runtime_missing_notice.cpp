#include "platform/win32/shell/runtime_missing_notice.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include "core/text.h"
#include "platform/shell/start_line.h"
#include "platform/win32/desktop/win32_user_launch.h"
#include "platform/win32/desktop/win32_webview2_loader.h"
#include "platform/win32/wide_text.h"

namespace kova::platform::win32 {

std::string runtime_missing_text(std::uint32_t hresult) {
  // The loader's signature check answers with the trust system's codes.
  if (HRESULT_FACILITY(hresult) == FACILITY_CERT)
    return "WebView2 加载器 (" + std::string(kWebView2LoaderFile) + ") 的微软签名校验未通过 (" + text::hex32(hresult) +
           ")";
  return "未找到可用的 WebView2 运行时 (" + text::hex32(hresult) + ")";
}

void tell_runtime_missing(const std::string& why) {
  static std::atomic<bool> told = false;
  if (told.exchange(true)) return;
  shell::write_start_line(why + "，主窗口改在浏览器窗口中打开");
  const std::wstring message = wide(why + "。\n\nKova 这次在浏览器窗口中打开。安装 WebView2 运行时后重新启动 Kova，"
                                          "即可使用原生主窗口。\n\n现在打开 WebView2 运行时的下载页面吗？\n" +
                                    std::string(kWebView2DownloadPage));
  std::thread([message] {
    if (MessageBoxW(nullptr, message.c_str(), L"Kova", MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND) == IDYES)
      (void)open_as_signed_in_user(kWebView2DownloadPage);
  }).detach();
}

}  // namespace kova::platform::win32
