#pragma once
#include "platform/raw_input.h"
#include "platform/window_icons.h"
#include "platform/window_messages.h"

namespace kova::platform::win32 {

// Windows of the default window procedure, their timers and the calling thread's
// message queue.
class Win32WindowMessages final : public WindowMessages {
 public:
  SysResult<std::uint16_t> register_class(const WindowClassSpec& spec) override;
  SysResult<WindowHandle> create_window(const WindowCreateSpec& spec) override;
  SysResult<void> destroy_window(WindowHandle window) override;
  SysResult<std::uintptr_t> set_timer(WindowHandle window, std::uintptr_t id, std::uint32_t elapse_ms) override;
  SysResult<void> kill_timer(WindowHandle window, std::uintptr_t id) override;
  std::int32_t get_message(WindowMessage& out, WindowHandle filter) override;
  std::int64_t dispatch_message(const WindowMessage& message) override;
};

// Raw input registration and reads.
class Win32RawInput final : public RawInput {
 public:
  SysResult<void> register_devices(std::span<const RawInputDevice> devices) override;
  SysResult<std::uint32_t> get_data(std::uintptr_t input, std::uint32_t command, std::span<std::byte> data,
                                    std::uint32_t& size, std::uint32_t header_size) override;
};

// Window icons and DPI.
class Win32WindowIcons final : public WindowIcons {
 public:
  std::uint32_t dpi_for_window(WindowHandle window) override;
  int system_metric_for_dpi(SystemMetric metric, std::uint32_t dpi) override;
  SysResult<ModuleHandle> current_module() override;
  SysResult<IconHandle> load_icon(ModuleHandle module, std::uint32_t resource, int width, int height) override;
  SysResult<void> destroy_icon(IconHandle icon) override;
  IconHandle send_set_icon(WindowHandle window, IconSlot slot, IconHandle icon) override;
};

}  // namespace kova::platform::win32
