#include "platform/win32/desktop/win32_native_windows.h"

#include <windows.h>

#include "platform/win32/desktop/native_window.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {


WindowMessage message_of(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return WindowMessage{WindowHandle{reinterpret_cast<std::uintptr_t>(window)}, message, wparam, lparam};
}

LRESULT CALLBACK route_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* binding = reinterpret_cast<WindowBinding*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages before WM_NCCREATE (WM_GETMINMAXINFO) have no binding yet.
  if (!binding) return DefWindowProcW(window, message, wparam, lparam);
  const LRESULT result = binding->procedure(*binding->owner, message_of(window, message, wparam, lparam));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return result;
}

}  // namespace

SysResult<std::uintptr_t> Win32NativeWindows::module_handle() {
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return last_fail();
  return reinterpret_cast<std::uintptr_t>(module);
}

SysResult<std::uint16_t> Win32NativeWindows::register_class(const WindowClass& window_class) {
  if (!window_class.procedure) return sys_fail(ERROR_INVALID_PARAMETER);
  const std::wstring name = wide(window_class.name);
  WNDCLASSEXW native{};
  native.cbSize = sizeof native;
  native.style = window_class.style;
  native.lpfnWndProc = route_message;
  native.hInstance = reinterpret_cast<HINSTANCE>(window_class.instance);
  native.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  native.lpszClassName = name.c_str();
  const ATOM atom = RegisterClassExW(&native);
  if (!atom) return last_fail();
  std::lock_guard lock(mutex_);
  procedures_[window_class.name] = window_class.procedure;
  return atom;
}

SysResult<WindowHandle> Win32NativeWindows::create_window(const WindowCreation& creation) {
  WindowProcedure procedure = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (auto found = procedures_.find(creation.class_name); found != procedures_.end()) procedure = found->second;
  }
  if (!procedure) return sys_fail(kCannotFindWindowClass);
  auto binding = std::make_unique<WindowBinding>(this, procedure);
  HWND window = CreateWindowExW(creation.ex_style, wide(creation.class_name).c_str(), wide(creation.title).c_str(),
                                creation.style, creation.x, creation.y, creation.width, creation.height, nullptr,
                                nullptr, reinterpret_cast<HINSTANCE>(creation.instance), binding.get());
  // A window that was not made gets no more messages: its binding goes with it.
  if (!window) return last_fail();
  std::lock_guard lock(mutex_);
  bindings_[reinterpret_cast<std::uintptr_t>(window)] = std::move(binding);
  return WindowHandle{reinterpret_cast<std::uintptr_t>(window)};
}

bool Win32NativeWindows::show_window(WindowHandle window, int command) {
  return ShowWindow(native_window(window), command) != FALSE;
}

std::optional<WindowMessage> Win32NativeWindows::peek_message(WindowHandle window) {
  MSG msg{};
  if (!PeekMessageW(&msg, native_window(window), 0, 0, PM_REMOVE)) return std::nullopt;
  return message_of(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

std::intptr_t Win32NativeWindows::dispatch_message(const WindowMessage& message) {
  MSG msg{};
  msg.hwnd = native_window(message.window);
  msg.message = message.message;
  msg.wParam = message.wparam;
  msg.lParam = message.lparam;
  return DispatchMessageW(&msg);
}

std::intptr_t Win32NativeWindows::default_window_procedure(const WindowMessage& message) {
  return DefWindowProcW(native_window(message.window), message.message, message.wparam, message.lparam);
}

SysResult<void> Win32NativeWindows::destroy_window(WindowHandle window) {
  if (!DestroyWindow(native_window(window))) return last_fail();
  std::lock_guard lock(mutex_);
  bindings_.erase(window.value);
  return {};
}

}  // namespace kova::platform::win32
