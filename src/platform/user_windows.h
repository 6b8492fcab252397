#pragma once
// Top-level windows of the desktop (user32): foreground window, enumeration,
// visibility and owning process.
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/sys_error.h"

namespace kova::platform {

struct WindowHandle {
  std::uintptr_t value = 0;
  bool operator==(const WindowHandle&) const = default;
};

class UserWindows {
 public:
  virtual ~UserWindows() = default;
  virtual std::optional<WindowHandle> foreground_window() = 0;
  // GetWindowThreadProcessId: the owning process id (0 for a stale handle).
  virtual std::uint32_t window_process_id(WindowHandle window) = 0;
  virtual bool is_window_visible(WindowHandle window) = 0;
  // EnumWindows: calls `visit` for each top-level window until it returns false.
  virtual SysResult<void> enum_windows(const std::function<bool(WindowHandle)>& visit) = 0;
};

}  // namespace kova::platform
