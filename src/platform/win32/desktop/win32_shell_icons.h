#pragma once
#include "platform/shell_icons.h"

namespace kova::platform::win32 {

// Files' icons from the shell, read out through GDI.
class Win32ShellIcons final : public ShellIcons {
 public:
  SysResult<IconHandle> file_icon(const std::string& path) override;
  SysResult<IconBitmaps> icon_info(IconHandle icon) override;
  SysResult<BitmapSize> bitmap_size(BitmapHandle bitmap) override;
  SysResult<DeviceContext> screen_dc() override;
  void release_dc(DeviceContext dc) override;
  int dib_bits_32(DeviceContext dc, BitmapHandle bitmap, std::int32_t width, std::int32_t height,
                  std::span<std::uint8_t> out) override;
  SysResult<void> delete_object(BitmapHandle bitmap) override;
  SysResult<void> destroy_icon(IconHandle icon) override;
  SysResult<std::vector<std::uint8_t>> icon_png(const std::string& path, int size) override;
  std::int64_t open_folder(const std::string& folder) override;
};

}  // namespace kova::platform::win32
