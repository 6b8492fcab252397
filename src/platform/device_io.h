#pragma once
// Kernel devices as Win32 reaches them: CreateFileW on a device name ("\\.\Name"),
// DeviceIoControl with buffered input and output, CloseHandle. Every failure carries
// the thread's last error as Windows leaves it, 0 included (a driver that fails a
// request without setting one).
#include <cstdint>
#include <span>
#include <string>

#include "platform/sys_error.h"

namespace kova::platform {

inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kFileShareDelete = 0x4;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;

// A handle CreateFileW returned; never null nor INVALID_HANDLE_VALUE (those come back
// as the failure with the last error).
struct DeviceHandle {
  std::uintptr_t value = 0;
  bool operator==(const DeviceHandle&) const = default;
};

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;
  // CreateFileW(name, access, share, no security attributes, creation, flags, no
  // template) on a device name.
  virtual SysResult<DeviceHandle> create_file(const std::string& name, std::uint32_t access,
                                              std::uint32_t share, std::uint32_t creation,
                                              std::uint32_t flags) = 0;
  // DeviceIoControl, synchronous: `input` as the input buffer, `output` as the output
  // buffer (empty: a null pointer and size 0). Answers the byte count the driver
  // reports.
  virtual SysResult<std::uint32_t> device_io_control(DeviceHandle handle, std::uint32_t code,
                                                     std::span<const std::uint8_t> input,
                                                     std::span<std::uint8_t> output) = 0;
  virtual SysResult<void> close_handle(DeviceHandle handle) = 0;
};

}  // namespace kova::platform
