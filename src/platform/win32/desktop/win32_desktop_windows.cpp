#include "platform/win32/desktop/win32_desktop_windows.h"

#include <windows.h>

#include <vector>

#include "platform/win32/desktop/native_window.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

WindowHandle handle_of(HWND window) { return WindowHandle{reinterpret_cast<std::uintptr_t>(window)}; }

// A window this process made; nullptr for any other value, which may be another
// program's window (or none).
HWND own_window(WindowHandle window) {
  HWND native = native_window(window);
  DWORD process = 0;
  if (!native || !IsWindow(native) || !GetWindowThreadProcessId(native, &process)) return nullptr;
  return process == GetCurrentProcessId() ? native : nullptr;
}

MSG native_message(const WindowMessage& message) {
  MSG msg{};
  msg.hwnd = native_window(message.window);
  msg.message = message.message;
  msg.wParam = message.wparam;
  msg.lParam = message.lparam;
  return msg;
}

}  // namespace

SysResult<std::uint16_t> Win32WindowMessages::register_class(const WindowClassSpec& spec) {
  const std::wstring name = wide(spec.class_name);
  WNDCLASSW window_class{};
  window_class.style = spec.style;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = reinterpret_cast<HINSTANCE>(spec.instance.value);
  window_class.lpszClassName = name.c_str();
  const ATOM atom = RegisterClassW(&window_class);
  if (!atom) return last_fail();
  return atom;
}

SysResult<WindowHandle> Win32WindowMessages::create_window(const WindowCreateSpec& spec) {
  HWND window = CreateWindowExW(spec.ex_style, wide(spec.class_name).c_str(), wide(spec.title).c_str(), spec.style,
                                spec.x, spec.y, spec.width, spec.height, native_window(spec.parent),
                                reinterpret_cast<HMENU>(spec.menu), reinterpret_cast<HINSTANCE>(spec.instance.value),
                                nullptr);
  if (!window) return last_fail();
  return handle_of(window);
}

SysResult<void> Win32WindowMessages::destroy_window(WindowHandle window) {
  if (!DestroyWindow(native_window(window))) return last_fail();
  return {};
}

SysResult<std::uintptr_t> Win32WindowMessages::set_timer(WindowHandle window, std::uintptr_t id,
                                                         std::uint32_t elapse_ms) {
  const UINT_PTR timer = SetTimer(native_window(window), id, elapse_ms, nullptr);
  if (!timer) return last_fail();
  return timer;
}

SysResult<void> Win32WindowMessages::kill_timer(WindowHandle window, std::uintptr_t id) {
  if (!KillTimer(native_window(window), id)) return last_fail();
  return {};
}

std::int32_t Win32WindowMessages::get_message(WindowMessage& out, WindowHandle filter) {
  MSG msg{};
  const BOOL result = GetMessageW(&msg, native_window(filter), 0, 0);
  if (result != -1) out = WindowMessage{handle_of(msg.hwnd), msg.message, msg.wParam, msg.lParam};
  return result;
}

std::int64_t Win32WindowMessages::dispatch_message(const WindowMessage& message) {
  const MSG msg = native_message(message);
  return DispatchMessageW(&msg);
}

// --- raw input -----------------------------------------------------------------------

SysResult<void> Win32RawInput::register_devices(std::span<const RawInputDevice> devices) {
  std::vector<RAWINPUTDEVICE> native(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i)
    native[i] = RAWINPUTDEVICE{devices[i].usage_page, devices[i].usage, devices[i].flags,
                               native_window(devices[i].target)};
  if (!RegisterRawInputDevices(native.data(), static_cast<UINT>(native.size()), sizeof(RAWINPUTDEVICE)))
    return last_fail();
  return {};
}

SysResult<std::uint32_t> Win32RawInput::get_data(std::uintptr_t input, std::uint32_t command,
                                                 std::span<std::byte> data, std::uint32_t& size,
                                                 std::uint32_t header_size) {
  UINT wanted = size;
  const UINT copied = GetRawInputData(reinterpret_cast<HRAWINPUT>(input), command,
                                      data.empty() ? nullptr : data.data(), &wanted, header_size);
  size = wanted;
  if (copied == static_cast<UINT>(-1)) return last_fail();
  return copied;
}

// --- icons ---------------------------------------------------------------------------

std::uint32_t Win32WindowIcons::dpi_for_window(WindowHandle window) {
  HWND own = own_window(window);
  return own ? GetDpiForWindow(own) : 0;
}

int Win32WindowIcons::system_metric_for_dpi(SystemMetric metric, std::uint32_t dpi) {
  return GetSystemMetricsForDpi(static_cast<int>(metric), dpi);
}

SysResult<ModuleHandle> Win32WindowIcons::current_module() {
  HMODULE module = GetModuleHandleW(nullptr);
  if (!module) return last_fail();
  return ModuleHandle{reinterpret_cast<std::uintptr_t>(module)};
}

SysResult<IconHandle> Win32WindowIcons::load_icon(ModuleHandle module, std::uint32_t resource, int width,
                                                  int height) {
  HANDLE icon = LoadImageW(reinterpret_cast<HINSTANCE>(module.value), MAKEINTRESOURCEW(resource), IMAGE_ICON, width,
                           height, LR_DEFAULTSIZE);
  if (!icon) return last_fail();
  return IconHandle{reinterpret_cast<std::uintptr_t>(icon)};
}

SysResult<void> Win32WindowIcons::destroy_icon(IconHandle icon) {
  if (!DestroyIcon(reinterpret_cast<HICON>(icon.value))) return last_fail();
  return {};
}

// Only to a window of this process: an icon message to another program's window
// would change that program.
IconHandle Win32WindowIcons::send_set_icon(WindowHandle window, IconSlot slot, IconHandle icon) {
  HWND own = own_window(window);
  if (!own) return IconHandle{0};
  const LRESULT previous = SendMessageW(own, WM_SETICON, static_cast<WPARAM>(slot), static_cast<LPARAM>(icon.value));
  return IconHandle{static_cast<std::uintptr_t>(previous)};
}

}  // namespace kova::platform::win32
