#pragma once
// The areas this build has no Win32 implementation of yet. Each call answers as the
// system answers a call it does not implement (ERROR_CALL_NOT_IMPLEMENTED, or its
// NTSTATUS / HRESULT / CONFIGRET counterpart where the call speaks those), so the
// system meets it on its normal error path; a call that has no failure channel
// answers what the system answers when it has nothing (no window, size 0). The few
// calls that are plain facts of the running process are real here.
#include "platform/platform.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {

inline constexpr const char* kNotBuiltText = "此版本尚未提供此功能 (os error 120)";

class AbsentWebViews final : public WebViews {
 public:
  std::shared_ptr<WebViewController> controller(const std::string&) override { return {}; }
};

class AbsentCoreAudio final : public CoreAudio {
 public:
  HResult co_initialize_multithreaded() override { return kNotBuiltHresult; }
  void co_uninitialize() override {}
  HResult create_device_enumerator(std::unique_ptr<MMDeviceEnumerator>&) override {
    return kNotBuiltHresult;
  }
  std::uint32_t rtl_get_version(std::uint32_t, OsVersion&) override { return kNotBuiltStatus; }
};

}  // namespace kova::platform::win32
