#pragma once
// The shell's file icons on the simulated machine. An existing file shows the icon
// given for its path, else the generic application icon (32 x 32, colour bytes set
// and every alpha byte 0, as icons without an alpha channel arrive); a missing file
// has none. Icons, bitmaps and device contexts are live handles until released, so a
// test sees whether every path gave back what it took.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/shell_icons.h"
#include "platform/sim/machine/fault_plan.h"

namespace kova::platform::sim {

struct SimIconImage {
  std::int32_t width = 32;
  std::int32_t height = 32;
  std::vector<std::uint8_t> bgra;  // width x height x 4, rows top-down
  bool has_color = true;           // false: a monochrome icon, mask bitmap only
};

// 32 x 32, an opaque-looking square with every alpha byte 0.
SimIconImage generic_application_icon();
// A square image of `size` pixels, every pixel `bgra`.
SimIconImage solid_icon(std::int32_t size, std::uint32_t bgra);

class SimShellIcons final : public ShellIcons {
 public:
  SimShellIcons(FileSystem& files, FaultPlan& faults) : files_(files), faults_(faults) {}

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
  // Logs "kova: 打开文件夹 <folder>" on stderr and answers 42, or the value a fault
  // armed for "ShellExecuteW" gives (no line is logged then).
  std::int64_t open_folder(const std::string& folder) override;

  // Test API: the icon a file shows; the PNG the shell's reader gives for it (without
  // one the reader finds no image); the live handles; how often the shell was asked.
  void set_file_icon(const std::string& path, SimIconImage image);
  void set_icon_png(const std::string& path, std::vector<std::uint8_t> png);
  std::size_t live_icons();
  std::size_t live_gdi_objects();
  std::size_t file_icon_calls();

 private:
  std::uintptr_t issue_locked();

  FileSystem& files_;
  FaultPlan& faults_;
  std::mutex mutex_;
  std::map<std::string, SimIconImage> file_icons_;
  std::map<std::string, std::vector<std::uint8_t>> pngs_;
  std::map<std::uintptr_t, SimIconImage> icons_;    // live icons
  std::map<std::uintptr_t, SimIconImage> bitmaps_;  // live colour and mask bitmaps
  std::map<std::uintptr_t, bool> dcs_;              // live device contexts
  std::uintptr_t next_handle_ = 0x9000;
  std::size_t file_icon_calls_ = 0;
};

}  // namespace kova::platform::sim
