#pragma once
// Why the desktop's main window has no WebView2, as the user is told. A loader beside
// the program that fails Windows' signature check (damaged, changed, unsigned, signed by
// someone else or chaining to another root) is named as that: installing a runtime
// cannot mend it. Only a loader that is not there or a runtime that is not installed
// gets the advice to install the runtime. Either way the page opens in the browser
// window.
#include <cstdint>
#include <string>
#include <string_view>

namespace kova::platform::shell {

enum class WebViewUnavailableKind {
  LoaderSignature,
  NotInstalled,
  // A loader or runtime that is there but failed otherwise.
  Other,
};

struct WebViewUnavailable {
  WebViewUnavailableKind kind = WebViewUnavailableKind::Other;
  // The start-up log's reason, also the notice's first line.
  std::string why;
};

// The loader's answer (the failing HRESULT of its open, its signature check, its load or
// the runtime's version query), for the loader file `loader_file`:
// "WebView2 加载器 (WebView2Loader.dll) 的微软签名校验未通过 (0x80096010)",
// "未找到可用的 WebView2 运行时 (0x80070002)".
WebViewUnavailable web_view_unavailable(std::uint32_t hresult, std::string_view loader_file);

// What the notice advises after saying that the page opens in the browser window ("" for
// nothing); `install_offered`: it asks whether to open the runtime's download page.
struct WebViewUnavailableAdvice {
  std::string text;
  bool install_offered = false;
};
WebViewUnavailableAdvice web_view_unavailable_advice(WebViewUnavailableKind kind);

}  // namespace kova::platform::shell
