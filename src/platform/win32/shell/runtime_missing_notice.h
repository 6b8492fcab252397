#pragma once
// The desktop without a usable WebView2: one line on the standard error stream and one
// native dialog, shown on a thread of its own so the desktop goes on starting (in the
// browser's app window) meanwhile. Only a missing runtime or loader offers the
// runtime's download page.
#include <cstdint>
#include <string>

#include "platform/shell/web_view_unavailable.h"

namespace kova::platform::win32 {

inline constexpr const char* kWebView2DownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The loader's failing HRESULT as the user is told it: a loader that failed its signature
// check is named as that, whatever code the trust system gave.
shell::WebViewUnavailable web_view_unavailable(std::uint32_t hresult);

// Says why, once per process; later calls do nothing.
void tell_web_view_unavailable(const shell::WebViewUnavailable& why);

}  // namespace kova::platform::win32
