#pragma once
// The platform's window handles are the HWNDs themselves.
#include <windows.h>

#include "platform/user_windows.h"

namespace kova::platform::win32 {

inline HWND native_window(WindowHandle window) { return reinterpret_cast<HWND>(window.value); }

}  // namespace kova::platform::win32
