#pragma once
// The areas this build has no Win32 implementation of yet. Each call answers as the
// system answers a call it does not implement (ERROR_CALL_NOT_IMPLEMENTED, or its
// NTSTATUS / HRESULT / CONFIGRET counterpart where the call speaks those), so the
// system meets it on its normal error path; a call that has no failure channel
// answers what the system answers when it has nothing (no window, size 0).
#include "platform/direct3d11.h"
#include "platform/native_windows.h"
#include "platform/platform.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {

inline constexpr const char* kNotBuiltText = "此版本尚未提供此功能 (os error 120)";

class AbsentDesktopDialogs final : public DesktopDialogs {
 public:
  SysResult<std::optional<std::string>> show(const FileDialogRequest&) override {
    return not_built();
  }
  SysResult<void> reveal_in_file_manager(const std::string&) override { return not_built(); }
};

class AbsentDirect3D11 final : public Direct3D11 {
 public:
  DeviceAndSwapChain create_device_and_swap_chain(const DeviceCreation&) override {
    return DeviceAndSwapChain{.hresult = kNotBuiltHresult};
  }
};

class AbsentNativeWindows final : public NativeWindows {
 public:
  SysResult<std::uintptr_t> module_handle() override { return not_built(); }
  SysResult<std::uint16_t> register_class(const WindowClass&) override { return not_built(); }
  SysResult<WindowHandle> create_window(const WindowCreation&) override { return not_built(); }
  bool show_window(WindowHandle, int) override { return {}; }
  std::optional<WindowMessage> peek_message(WindowHandle) override { return {}; }
  std::intptr_t dispatch_message(const WindowMessage&) override { return {}; }
  std::intptr_t default_window_procedure(const WindowMessage&) override { return {}; }
  SysResult<void> destroy_window(WindowHandle) override { return not_built(); }
};

class AbsentPresentMonApi final : public PresentMonApi {
 public:
  std::int32_t open_session(EntryPoint, std::uint64_t&) override {
    return kNotBuiltPresentMonStatus;
  }
  std::int32_t get_api_version(EntryPoint, PresentMonVersionRecord&) override {
    return kNotBuiltPresentMonStatus;
  }
  std::int32_t close_session(EntryPoint, std::uint64_t) override {
    return kNotBuiltPresentMonStatus;
  }
  std::int32_t start_etl_logging(EntryPoint, std::uint64_t, std::uint32_t&, std::uint64_t,
                                 std::uint64_t) override {
    return kNotBuiltPresentMonStatus;
  }
  std::int32_t finish_etl_logging(EntryPoint, std::uint64_t, std::uint32_t,
                                  std::span<char>) override {
    return kNotBuiltPresentMonStatus;
  }
};

class AbsentShellIcons final : public ShellIcons {
 public:
  SysResult<IconHandle> file_icon(const std::string&) override { return not_built(); }
  SysResult<IconBitmaps> icon_info(IconHandle) override { return not_built(); }
  SysResult<BitmapSize> bitmap_size(BitmapHandle) override { return not_built(); }
  SysResult<DeviceContext> screen_dc() override { return not_built(); }
  void release_dc(DeviceContext) override {}
  int dib_bits_32(DeviceContext, BitmapHandle, std::int32_t, std::int32_t,
                  std::span<std::uint8_t>) override {
    return {};
  }
  SysResult<void> delete_object(BitmapHandle) override { return not_built(); }
  SysResult<void> destroy_icon(IconHandle) override { return not_built(); }
  SysResult<std::vector<std::uint8_t>> icon_png(const std::string&, int) override {
    return not_built();
  }
};

class AbsentWebViews final : public WebViews {
 public:
  std::shared_ptr<WebViewController> controller(const std::string&) override { return {}; }
};

}  // namespace kova::platform::win32
