#pragma once
#include "platform/device_io.h"
#include "platform/firmware.h"

namespace kova::platform::win32 {

// Kernel devices by their names: CreateFileW, DeviceIoControl, CloseHandle.
class Win32DeviceIo final : public DeviceIo {
 public:
  SysResult<DeviceHandle> create_file(const std::string& name, std::uint32_t access, std::uint32_t share,
                                      std::uint32_t creation, std::uint32_t flags) override;
  SysResult<std::uint32_t> device_io_control(DeviceHandle handle, std::uint32_t code,
                                             std::span<const std::uint8_t> input,
                                             std::span<std::uint8_t> output) override;
  SysResult<void> close_handle(DeviceHandle handle) override;
};

// Firmware tables (GetSystemFirmwareTable).
class Win32Firmware final : public Firmware {
 public:
  FirmwareTableAnswer system_firmware_table(std::uint32_t provider, std::uint32_t table_id,
                                            std::span<std::uint8_t> buffer) override;
};

}  // namespace kova::platform::win32
