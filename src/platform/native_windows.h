#pragma once
// Windows this process makes itself (user32): a registered window class, a window
// created from it, shown, its queued messages removed and dispatched to the class's
// procedure, destroyed. Windows of other programs are reached through user_windows.h.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sys_error.h"
#include "platform/user_windows.h"
#include "platform/window_message.h"

namespace kova::platform {

// Class styles (CS_*), window styles (WS_*, WS_EX_*), ShowWindow commands (SW_*).
inline constexpr std::uint32_t kClassVerticalRedraw = 0x0001;
inline constexpr std::uint32_t kClassHorizontalRedraw = 0x0002;
inline constexpr std::uint32_t kWindowPopup = 0x80000000;
inline constexpr std::uint32_t kWindowExToolWindow = 0x00000080;
inline constexpr std::uint32_t kWindowExNoActivate = 0x08000000;
inline constexpr int kShowNormal = 1;
inline constexpr int kShowNoActivate = 4;
inline constexpr int kShow = 5;

// Window messages (WM_*).
inline constexpr std::uint32_t kMessageDestroy = 0x0002;
inline constexpr std::uint32_t kMessagePaint = 0x000F;
inline constexpr std::uint32_t kMessageClose = 0x0010;

class NativeWindows;
// WNDPROC: the class's procedure, handed the windows it may call back into
// (DefWindowProcW among them).
using WindowProcedure = std::intptr_t (*)(NativeWindows& windows, const WindowMessage& message);

struct WindowClass {
  std::string name;
  std::uint32_t style = 0;
  WindowProcedure procedure = nullptr;
  std::uintptr_t instance = 0;  // the module that registers it
};

struct WindowCreation {
  std::uint32_t ex_style = 0;
  std::string class_name;
  std::string title;
  std::uint32_t style = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::uintptr_t instance = 0;  // no owner window, no menu
};

class NativeWindows {
 public:
  virtual ~NativeWindows() = default;
  // GetModuleHandleW(nullptr): the executable's module.
  virtual SysResult<std::uintptr_t> module_handle() = 0;
  // RegisterClassExW: the class atom.
  virtual SysResult<std::uint16_t> register_class(const WindowClass& window_class) = 0;
  // CreateWindowExW; the window starts hidden.
  virtual SysResult<WindowHandle> create_window(const WindowCreation& creation) = 0;
  // ShowWindow: whether the window was visible before.
  virtual bool show_window(WindowHandle window, int command) = 0;
  // PeekMessageW with PM_REMOVE for one window: the next queued message, if any.
  virtual std::optional<WindowMessage> peek_message(WindowHandle window) = 0;
  // DispatchMessageW: the answer of the window's procedure.
  virtual std::intptr_t dispatch_message(const WindowMessage& message) = 0;
  // DefWindowProcW.
  virtual std::intptr_t default_window_procedure(const WindowMessage& message) = 0;
  // DestroyWindow (WM_DESTROY reaches the procedure first).
  virtual SysResult<void> destroy_window(WindowHandle window) = 0;
};

}  // namespace kova::platform
