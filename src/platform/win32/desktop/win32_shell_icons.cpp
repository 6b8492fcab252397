#include "platform/win32/desktop/win32_shell_icons.h"

#include <windows.h>

#include <shellapi.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "games/icons/png_image.h"
#include "platform/win32/desktop/shell_com.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

HBITMAP native_bitmap(BitmapHandle bitmap) { return reinterpret_cast<HBITMAP>(bitmap.value); }
HDC native_dc(DeviceContext dc) { return reinterpret_cast<HDC>(dc.value); }

int read_dib_32(HDC dc, HBITMAP bitmap, std::int32_t width, std::int32_t height, std::span<std::uint8_t> out) {
  if (width <= 0 || height <= 0 || out.size() < std::size_t(width) * std::size_t(height) * 4) return 0;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS);
}

SysResult<std::vector<std::uint8_t>> bitmap_png(HBITMAP bitmap) {
  BITMAP header{};
  if (!GetObjectW(bitmap, sizeof header, &header)) return last_fail();
  std::vector<std::uint8_t> pixels(std::size_t(header.bmWidth) * std::size_t(header.bmHeight) * 4);
  HDC dc = GetDC(nullptr);
  if (!dc) return last_fail();
  const int rows = read_dib_32(dc, bitmap, header.bmWidth, header.bmHeight, pixels);
  ReleaseDC(nullptr, dc);
  if (rows != header.bmHeight) return sys_fail(ERROR_GEN_FAILURE);
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);  // BGRA to RGBA
  auto png = games::encode_png_rgba(pixels, static_cast<std::uint32_t>(header.bmWidth),
                                    static_cast<std::uint32_t>(header.bmHeight));
  if (!png) return sys_fail(ERROR_GEN_FAILURE);
  return std::move(*png);
}

}  // namespace

SysResult<IconHandle> Win32ShellIcons::file_icon(const std::string& path) {
  ShellComScope com;
  SHFILEINFOW info{};
  if (!SHGetFileInfoW(file_api_path(path).c_str(), 0, &info, sizeof info, SHGFI_ICON) || !info.hIcon)
    return sys_fail(GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND);
  return IconHandle{reinterpret_cast<std::uintptr_t>(info.hIcon)};
}

SysResult<IconBitmaps> Win32ShellIcons::icon_info(IconHandle icon) {
  ICONINFO info{};
  if (!GetIconInfo(reinterpret_cast<HICON>(icon.value), &info)) return last_fail();
  IconBitmaps out;
  if (info.hbmColor) out.color = BitmapHandle{reinterpret_cast<std::uintptr_t>(info.hbmColor)};
  out.mask = BitmapHandle{reinterpret_cast<std::uintptr_t>(info.hbmMask)};
  return out;
}

SysResult<BitmapSize> Win32ShellIcons::bitmap_size(BitmapHandle bitmap) {
  BITMAP header{};
  if (!GetObjectW(native_bitmap(bitmap), sizeof header, &header)) return last_fail();
  return BitmapSize{header.bmWidth, header.bmHeight};
}

SysResult<DeviceContext> Win32ShellIcons::screen_dc() {
  HDC dc = GetDC(nullptr);
  if (!dc) return last_fail();
  return DeviceContext{reinterpret_cast<std::uintptr_t>(dc)};
}

void Win32ShellIcons::release_dc(DeviceContext dc) { ReleaseDC(nullptr, native_dc(dc)); }

int Win32ShellIcons::dib_bits_32(DeviceContext dc, BitmapHandle bitmap, std::int32_t width, std::int32_t height,
                                 std::span<std::uint8_t> out) {
  return read_dib_32(native_dc(dc), native_bitmap(bitmap), width, height, out);
}

SysResult<void> Win32ShellIcons::delete_object(BitmapHandle bitmap) {
  if (!DeleteObject(native_bitmap(bitmap))) return last_fail();
  return {};
}

SysResult<void> Win32ShellIcons::destroy_icon(IconHandle icon) {
  if (!DestroyIcon(reinterpret_cast<HICON>(icon.value))) return last_fail();
  return {};
}

SysResult<std::vector<std::uint8_t>> Win32ShellIcons::icon_png(const std::string& path, int size) {
  if (size <= 0) return sys_fail(ERROR_INVALID_PARAMETER);
  ShellComScope com;
  ComPtr<IShellItemImageFactory> factory;
  HRESULT result = SHCreateItemFromParsingName(file_api_path(path).c_str(), nullptr, IID_PPV_ARGS(&factory));
  if (FAILED(result)) return hresult_fail(result);
  HBITMAP bitmap = nullptr;
  result = factory->GetImage(SIZE{size, size}, SIIGBF_ICONONLY, &bitmap);
  if (FAILED(result)) return hresult_fail(result);
  auto png = bitmap_png(bitmap);
  DeleteObject(bitmap);
  return png;
}

std::int64_t Win32ShellIcons::open_folder(const std::string& folder) {
  ShellComScope com;
  HINSTANCE answer = ShellExecuteW(nullptr, L"open", file_api_path(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(answer));
}


}  // namespace kova::platform::win32
