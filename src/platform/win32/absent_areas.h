#pragma once
// The areas this build has no Win32 implementation of: the web view, whose loader
// this toolchain does not have (the desktop opens its page in the browser's app
// window instead). A controller asked for is absent, as for a window that has none;
// the loader's runtime query finds none.
#include "platform/platform.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {

inline constexpr const char* kNotBuiltText = "此版本尚未提供此功能 (os error 120)";

class AbsentWebViews final : public WebViews {
 public:
  std::shared_ptr<WebViewController> controller(const std::string&) override { return {}; }
};

// The WebView2 loader is not linked into this build: no runtime is found.
class AbsentWebView2Loader final : public WebView2Loader {
 public:
  std::expected<std::string, std::uint32_t> available_version(const std::optional<std::string>&) override {
    return std::unexpected(kWebView2NotFound);
  }
};

}  // namespace kova::platform::win32
