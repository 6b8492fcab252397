/*
 * Plays the shell and GDI calls that turn a file's icon into pixels, and counts what callers have
 * not given back. The usual path is file_icon, icon_info, then bitmap_size and dib_bits_32 with a
 * screen_dc; afterwards the caller releases the context, deletes the bitmaps and destroys the
 * icon. Each live handle is an entry in a map under mutex_, so the live counts are map sizes.
 * Tests choose icons by path through the setters.
 */
#include "platform/sim/desktop/sim_shell_icons.h"

#include <algorithm>
#include <cstdio>

namespace kova::platform::sim {

// Stored lowest byte first, the colour becomes blue 60, green A0, red D0 and alpha 00 in hex.
SimIconImage generic_application_icon() { return solid_icon(32, 0x00D0A060); }

SimIconImage solid_icon(std::int32_t size, std::uint32_t bgra) {
  SimIconImage image{size, size, {}, true};
  image.bgra.reserve(static_cast<std::size_t>(size) * size * 4);
  for (std::int32_t i = 0; i < size * size; ++i)
    for (int b = 0; b < 4; ++b) image.bgra.push_back(static_cast<std::uint8_t>(bgra >> (8 * b)));
  return image;
}

// The caller must hold mutex_. Icons, bitmaps and device contexts draw on one counter, so a handle
// of one kind never matches another kind, and a freed handle is not issued again.
std::uintptr_t SimShellIcons::issue_locked() {
  const std::uintptr_t handle = next_handle_;
  next_handle_ += 4;
  return handle;
}

SysResult<IconHandle> SimShellIcons::file_icon(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the fault check and the file lookup, so failed calls count too.
    ++file_icon_calls_;
  }
  if (auto code = faults_.check("SHGetFileInfoW")) return sys_fail(*code);
  auto meta = files_.metadata(path);
  if (!meta) return sys_fail(meta.error().code);
  std::lock_guard lock(mutex_);
  const auto given = file_icons_.find(path);
  const std::uintptr_t handle = issue_locked();
  // Every call makes a new icon, even for the same path, and each needs its own destroy_icon.
  icons_[handle] = given == file_icons_.end() ? generic_application_icon() : given->second;
  return IconHandle{handle};
}

SysResult<IconBitmaps> SimShellIcons::icon_info(IconHandle icon) {
  if (auto code = faults_.check("GetIconInfo")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  const auto it = icons_.find(icon.value);
  if (it == icons_.end()) return sys_fail(win32::kInvalidHandle);
  IconBitmaps out;
  out.mask = BitmapHandle{issue_locked()};
  // The mask has a size but no pixels, so dib_bits_32 answers 0 for it.
  bitmaps_[out.mask.value] = SimIconImage{it->second.width, it->second.height, {}, false};
  if (it->second.has_color) {
    out.color = BitmapHandle{issue_locked()};
    // The bitmap is a copy of the image, so it outlives destroy_icon. An icon with colour
    // therefore leaves two bitmaps to delete, one without leaves one.
    bitmaps_[out.color->value] = it->second;
  }
  return out;
}

SysResult<BitmapSize> SimShellIcons::bitmap_size(BitmapHandle bitmap) {
  if (auto code = faults_.check("GetObjectW")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  const auto it = bitmaps_.find(bitmap.value);
  if (it == bitmaps_.end()) return sys_fail(win32::kInvalidHandle);
  return BitmapSize{it->second.width, it->second.height};
}

SysResult<DeviceContext> SimShellIcons::screen_dc() {
  if (auto code = faults_.check("GetDC")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  const std::uintptr_t handle = issue_locked();
  dcs_[handle] = true;
  return DeviceContext{handle};
}

void SimShellIcons::release_dc(DeviceContext dc) {
  std::lock_guard lock(mutex_);
  dcs_.erase(dc.value);
}

int SimShellIcons::dib_bits_32(DeviceContext dc, BitmapHandle bitmap, std::int32_t width, std::int32_t height,
                               std::span<std::uint8_t> out) {
  if (faults_.check("GetDIBits")) return 0;
  std::lock_guard lock(mutex_);
  const auto it = bitmaps_.find(bitmap.value);
  if (!dcs_.contains(dc.value) || it == bitmaps_.end()) return 0;
  const SimIconImage& image = it->second;
  // Top-down rows (a negative height) of the bitmap's own size only.
  if (width != image.width || height != -image.height || image.bgra.empty()) return 0;
  if (out.size() < image.bgra.size()) return 0;
  std::ranges::copy(image.bgra, out.begin());
  return image.height;
}

SysResult<void> SimShellIcons::delete_object(BitmapHandle bitmap) {
  if (auto code = faults_.check("DeleteObject")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  // Erasing nothing means the handle is unknown or already deleted. A fault returns earlier, so
  // the bitmap stays and still counts as live.
  if (!bitmaps_.erase(bitmap.value)) return sys_fail(win32::kInvalidHandle);
  return {};
}

SysResult<void> SimShellIcons::destroy_icon(IconHandle icon) {
  if (auto code = faults_.check("DestroyIcon")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  if (!icons_.erase(icon.value)) return sys_fail(win32::kInvalidHandle);
  return {};
}

SysResult<std::vector<std::uint8_t>> SimShellIcons::icon_png(const std::string& path, int size) {
  if (auto code = faults_.check("IShellItemImageFactory::GetImage")) return sys_fail(*code);
  if (size <= 0) return sys_fail(win32::kInvalidParameter);
  auto meta = files_.metadata(path);
  if (!meta) return sys_fail(meta.error().code);
  std::lock_guard lock(mutex_);
  const auto it = pngs_.find(path);
  // A file that exists but was given no PNG fails here, while a missing file fails above with its
  // own code. `size` only has to be positive; it does not choose or scale the picture.
  if (it == pngs_.end()) return sys_fail(win32::kGenFailure);
  return it->second;
}

void SimShellIcons::set_file_icon(const std::string& path, SimIconImage image) {
  std::lock_guard lock(mutex_);
  file_icons_[path] = std::move(image);
}

void SimShellIcons::set_icon_png(const std::string& path, std::vector<std::uint8_t> png) {
  std::lock_guard lock(mutex_);
  // An empty PNG removes the entry, so icon_png fails for that path again.
  if (png.empty()) pngs_.erase(path);
  else pngs_[path] = std::move(png);
}

std::size_t SimShellIcons::live_icons() {
  std::lock_guard lock(mutex_);
  return icons_.size();
}

std::size_t SimShellIcons::live_gdi_objects() {
  std::lock_guard lock(mutex_);
  // Contexts not yet released count along with bitmaps; icons are counted apart in live_icons.
  return bitmaps_.size() + dcs_.size();
}

std::size_t SimShellIcons::file_icon_calls() {
  std::lock_guard lock(mutex_);
  return file_icon_calls_;
}

std::int64_t SimShellIcons::open_folder(const std::string& folder) {
  if (auto code = faults_.check("ShellExecuteW")) return *code;
  std::fprintf(stderr, "kova: 打开文件夹 %s\n", folder.c_str());
  // ShellExecuteW reports success with a value above 32, so 42 reads as success.
  return 42;
}

}  // namespace kova::platform::sim
