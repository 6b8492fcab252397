#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/native_windows.h"

namespace kova::platform::win32 {

// What a window of this area carries: its procedure and the area it calls back.
struct WindowBinding {
  NativeWindows* owner;
  WindowProcedure procedure;
};

// Windows whose messages reach the platform's window procedures: every class this
// area registers has one Win32 procedure that hands each message to the procedure
// the class was registered with. A window's binding lives until destroy_window; one
// the system destroyed on its own keeps it until this area goes.
class Win32NativeWindows final : public NativeWindows {
 public:
  SysResult<std::uintptr_t> module_handle() override;
  SysResult<std::uint16_t> register_class(const WindowClass& window_class) override;
  SysResult<WindowHandle> create_window(const WindowCreation& creation) override;
  bool show_window(WindowHandle window, int command) override;
  std::optional<WindowMessage> peek_message(WindowHandle window) override;
  std::intptr_t dispatch_message(const WindowMessage& message) override;
  std::intptr_t default_window_procedure(const WindowMessage& message) override;
  SysResult<void> destroy_window(WindowHandle window) override;

 private:
  std::mutex mutex_;
  std::map<std::string, WindowProcedure> procedures_;
  // By window, from its creation until destroy_window.
  std::map<std::uintptr_t, std::unique_ptr<WindowBinding>> bindings_;
};

}  // namespace kova::platform::win32
