#pragma once
// Window icons and DPI (user32 and kernel32): the DPI of a window, system metrics at
// a DPI, the executable's module handle, icons loaded from its icon group resource,
// DestroyIcon and WM_SETICON.
#include <cstdint>

#include "platform/sys_error.h"
#include "platform/user_windows.h"

namespace kova::platform {

struct ModuleHandle {
  std::uintptr_t value = 0;
};

struct IconHandle {
  std::uintptr_t value = 0;
  bool operator==(const IconHandle&) const = default;
};

enum class SystemMetric { CxIcon = 11, CyIcon = 12, CxSmIcon = 49, CySmIcon = 50 };
enum class IconSlot { Small = 0, Big = 1 };  // ICON_SMALL, ICON_BIG

// The icon group resource of the executable.
inline constexpr std::uint32_t kApplicationIconResource = 32512;

class WindowIcons {
 public:
  virtual ~WindowIcons() = default;
  // GetDpiForWindow: 0 when the window is not valid.
  virtual std::uint32_t dpi_for_window(WindowHandle window) = 0;
  // GetSystemMetricsForDpi: 0 on failure.
  virtual int system_metric_for_dpi(SystemMetric metric, std::uint32_t dpi) = 0;
  // GetModuleHandleW(NULL).
  virtual SysResult<ModuleHandle> current_module() = 0;
  // LoadImageW(module, MAKEINTRESOURCE(resource), IMAGE_ICON, width, height,
  // LR_DEFAULTSIZE): a handle the caller destroys.
  virtual SysResult<IconHandle> load_icon(ModuleHandle module, std::uint32_t resource, int width,
                                          int height) = 0;
  virtual SysResult<void> destroy_icon(IconHandle icon) = 0;
  // SendMessageW(WM_SETICON): the window's previous icon of that slot (0 for none).
  virtual IconHandle send_set_icon(WindowHandle window, IconSlot slot, IconHandle icon) = 0;
};

}  // namespace kova::platform
