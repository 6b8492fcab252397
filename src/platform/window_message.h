#pragma once
// What the two views of this process's own windows share: a queued message (MSG without
// its time and cursor position) and the codes of the window-class calls.
#include <cstdint>

#include "platform/user_windows.h"

namespace kova::platform {

namespace win32 {
inline constexpr std::uint32_t kCannotFindWindowClass = 1407;
inline constexpr std::uint32_t kClassAlreadyExists = 1410;
}  // namespace win32

struct WindowMessage {
  WindowHandle window;
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;  // WPARAM
  std::intptr_t lparam = 0;   // LPARAM
};

}  // namespace kova::platform
