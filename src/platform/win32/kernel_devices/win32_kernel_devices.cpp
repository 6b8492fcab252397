#include "platform/win32/kernel_devices/win32_kernel_devices.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {

SysResult<DeviceHandle> Win32DeviceIo::create_file(const std::string& name, std::uint32_t access,
                                                   std::uint32_t share, std::uint32_t creation,
                                                   std::uint32_t flags) {
  HANDLE device = CreateFileW(wide(name).c_str(), access, share, nullptr, creation, flags, nullptr);
  if (device == INVALID_HANDLE_VALUE || !device) return last_fail();
  return DeviceHandle{reinterpret_cast<std::uintptr_t>(device)};
}

SysResult<std::uint32_t> Win32DeviceIo::device_io_control(DeviceHandle handle, std::uint32_t code,
                                                          std::span<const std::uint8_t> input,
                                                          std::span<std::uint8_t> output) {
  // The call takes its input through a non-const pointer.
  std::vector<std::uint8_t> in(input.begin(), input.end());
  DWORD returned = 0;
  if (!DeviceIoControl(reinterpret_cast<HANDLE>(handle.value), code, in.empty() ? nullptr : in.data(),
                       static_cast<DWORD>(in.size()), output.empty() ? nullptr : output.data(),
                       static_cast<DWORD>(output.size()), &returned, nullptr))
    return last_fail();
  return returned;
}

SysResult<void> Win32DeviceIo::close_handle(DeviceHandle handle) {
  if (!CloseHandle(reinterpret_cast<HANDLE>(handle.value))) return last_fail();
  return {};
}

FirmwareTableAnswer Win32Firmware::system_firmware_table(std::uint32_t provider, std::uint32_t table_id,
                                                         std::span<std::uint8_t> buffer) {
  const UINT size = GetSystemFirmwareTable(provider, table_id, buffer.empty() ? nullptr : buffer.data(),
                                           static_cast<DWORD>(buffer.size()));
  if (size == 0) return FirmwareTableAnswer{0, GetLastError()};
  return FirmwareTableAnswer{size, 0};
}

}  // namespace kova::platform::win32
