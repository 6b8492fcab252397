#pragma once
// A file's icon as the shell shows it (shell32 and gdi32): SHGetFileInfoW with
// SHGFI_ICON, GetIconInfo, GetObjectW on a bitmap, GetDIBits on the screen DC,
// DeleteObject, DestroyIcon, and the shell's ready-made reader of a file's icon as
// PNG bytes at a given size. Every icon and bitmap handle handed out is the caller's
// to release.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sys_error.h"
#include "platform/window_icons.h"

namespace kova::platform {

struct BitmapHandle {
  std::uintptr_t value = 0;
  bool operator==(const BitmapHandle&) const = default;
};

struct DeviceContext {
  std::uintptr_t value = 0;
};

// GetIconInfo's bitmaps: a monochrome icon has no colour bitmap.
struct IconBitmaps {
  std::optional<BitmapHandle> color;
  BitmapHandle mask;
};

struct BitmapSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class ShellIcons {
 public:
  virtual ~ShellIcons() = default;
  // SHGetFileInfoW(path, 0, SHGFI_ICON): the large icon of the file. The call
  // initialises COM on the calling thread first, as the shell requires.
  virtual SysResult<IconHandle> file_icon(const std::string& path) = 0;
  virtual SysResult<IconBitmaps> icon_info(IconHandle icon) = 0;
  // GetObjectW into a BITMAP: its width and height.
  virtual SysResult<BitmapSize> bitmap_size(BitmapHandle bitmap) = 0;
  // GetDC(NULL) / ReleaseDC(NULL, dc).
  virtual SysResult<DeviceContext> screen_dc() = 0;
  virtual void release_dc(DeviceContext dc) = 0;
  // GetDIBits(dc, bitmap, 0, height, out, {40-byte header, width, -height, 1 plane,
  // 32 bpp, BI_RGB}, DIB_RGB_COLORS): the rows top-down, BGRA; the scan lines copied,
  // 0 on failure.
  virtual int dib_bits_32(DeviceContext dc, BitmapHandle bitmap, std::int32_t width, std::int32_t height,
                          std::span<std::uint8_t> out) = 0;
  virtual SysResult<void> delete_object(BitmapHandle bitmap) = 0;
  virtual SysResult<void> destroy_icon(IconHandle icon) = 0;
  // The shell's icon of the file at `size` pixels as PNG bytes.
  virtual SysResult<std::vector<std::uint8_t>> icon_png(const std::string& path, int size) = 0;
  // ShellExecuteW(no window, "open", folder, no parameters, no directory,
  // SW_SHOWNORMAL): the folder in the file manager. The call's own answer: above 32
  // is success, 32 or less the shell's error value.
  virtual std::int64_t open_folder(const std::string& folder) = 0;
};

}  // namespace kova::platform
