#pragma once
// The area this build has no Win32 implementation of: the web view, whose loader
// this toolchain does not have (the desktop opens its page in the browser's app
// window instead). A controller asked for is absent, as for a window that has none.
#include "platform/platform.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {

inline constexpr const char* kNotBuiltText = "此版本尚未提供此功能 (os error 120)";

class AbsentWebViews final : public WebViews {
 public:
  std::shared_ptr<WebViewController> controller(const std::string&) override { return {}; }
};

}  // namespace kova::platform::win32
