#pragma once
// The areas this build has no Win32 implementation of yet. Each call answers as the
// system answers a call it does not implement (ERROR_CALL_NOT_IMPLEMENTED, or its
// NTSTATUS / HRESULT / CONFIGRET counterpart where the call speaks those), so the
// system meets it on its normal error path; a call that has no failure channel
// answers what the system answers when it has nothing (no window, size 0).
#include "platform/platform.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {

inline constexpr const char* kNotBuiltText = "此版本尚未提供此功能 (os error 120)";

class AbsentNetworkInterfaces final : public NetworkInterfaces {
 public:
  InterfaceTableAnswer interface_table() override { return InterfaceTableAnswer{.status = kNotBuilt}; }
};

class AbsentWebViews final : public WebViews {
 public:
  std::shared_ptr<WebViewController> controller(const std::string&) override { return {}; }
};

}  // namespace kova::platform::win32
