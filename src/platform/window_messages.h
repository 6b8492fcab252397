#pragma once
// A thread's own windows and message queue (user32): window classes whose procedure is the default
// one, window creation and destruction, window timers, and the GetMessageW / DispatchMessageW loop.
// A window belongs to the thread that created it; only that thread fetches its messages or destroys
// it.
#include <cstdint>
#include <string>

#include "platform/sys_error.h"
#include "platform/user_windows.h"
#include "platform/window_icons.h"
#include "platform/window_message.h"

namespace kova::platform {

namespace win32 {
inline constexpr std::uint32_t kInvalidTimerId = 1402;
}  // namespace win32

// Class styles (CS_*), window styles (WS_*) and messages (WM_*).
inline constexpr std::uint32_t kCsVRedraw = 0x0001;
inline constexpr std::uint32_t kCsHRedraw = 0x0002;
inline constexpr std::uint32_t kWsOverlappedWindow = 0x00CF0000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::int32_t kCwUseDefault = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmInput = 0x00FF;
inline constexpr std::uint32_t kWmTimer = 0x0113;
// SetTimer raises a shorter period to this (USER_TIMER_MINIMUM).
inline constexpr std::uint32_t kUserTimerMinimumMs = 0x0A;

// WNDCLASSW with the default window procedure (DefWindowProcW) and nothing else
// beyond these; the module is GetModuleHandleW's (WindowIcons::current_module).
struct WindowClassSpec {
  std::uint32_t style = 0;
  std::string class_name;
  ModuleHandle instance;
};

// CreateWindowExW's arguments.
struct WindowCreateSpec {
  std::uint32_t ex_style = 0;
  std::string class_name;
  std::string title;
  std::uint32_t style = 0;
  std::int32_t x = kCwUseDefault;
  std::int32_t y = kCwUseDefault;
  std::int32_t width = 0;
  std::int32_t height = 0;
  WindowHandle parent;
  std::uintptr_t menu = 0;
  ModuleHandle instance;
};

class WindowMessages {
 public:
  virtual ~WindowMessages() = default;
  // RegisterClassW: the class atom; a name already registered in the process fails
  // with ERROR_CLASS_ALREADY_EXISTS.
  virtual SysResult<std::uint16_t> register_class(const WindowClassSpec& spec) = 0;
  virtual SysResult<WindowHandle> create_window(const WindowCreateSpec& spec) = 0;
  virtual SysResult<void> destroy_window(WindowHandle window) = 0;
  // SetTimer without a timer procedure: WM_TIMER with `id` reaches the window every
  // `elapse_ms` (at least USER_TIMER_MINIMUM), on the system timer's tick.
  virtual SysResult<std::uintptr_t> set_timer(WindowHandle window, std::uintptr_t id,
                                              std::uint32_t elapse_ms) = 0;
  virtual SysResult<void> kill_timer(WindowHandle window, std::uintptr_t id) = 0;
  // GetMessageW(&msg, filter, 0, 0): waits for the next message of the calling
  // thread's window `filter` (any of its windows for a null filter). Above 0: a
  // message; 0: WM_QUIT; -1: failure (a filter that is no window of the thread).
  virtual std::int32_t get_message(WindowMessage& out, WindowHandle filter) = 0;
  // DispatchMessageW: the window procedure's result.
  virtual std::int64_t dispatch_message(const WindowMessage& message) = 0;
};

}  // namespace kova::platform
