#pragma once
// The desktop without a usable WebView2 runtime: one line on the standard error
// stream and one native dialog with the runtime's download page, shown on a thread of
// its own so the desktop goes on starting (in the browser's app window) meanwhile.
#include <cstdint>
#include <string>

namespace kova::platform::win32 {

inline constexpr const char* kWebView2DownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

// "未找到可用的 WebView2 运行时 (0x80070002)"; a loader that failed its signature check
// is named as that (a trust system code).
std::string runtime_missing_text(std::uint32_t hresult);

// Says why, once per process; later calls do nothing.
void tell_runtime_missing(const std::string& why);

}  // namespace kova::platform::win32
