#pragma once
// Raw input (user32): a window registers for a class of input devices and receives
// each device report as a WM_INPUT message whose lParam names the input; the input
// is then read with GetRawInputData in the RAWINPUT layout (x64: a 24-byte header,
// then the device's data).
#include <cstdint>
#include <span>

#include "platform/sys_error.h"
#include "platform/user_windows.h"

namespace kova::platform {

// HID usage page and usage of a mouse (generic desktop, mouse).
inline constexpr std::uint16_t kHidUsagePageGeneric = 0x01;
inline constexpr std::uint16_t kHidUsageGenericMouse = 0x02;
// RAWINPUTDEVICE flags.
inline constexpr std::uint32_t kRidevRemove = 0x00000001;
inline constexpr std::uint32_t kRidevInputSink = 0x00000100;
// GetRawInputData commands.
inline constexpr std::uint32_t kRidInput = 0x10000003;
inline constexpr std::uint32_t kRidHeader = 0x10000005;
// RAWINPUTHEADER.dwType.
inline constexpr std::uint32_t kRimTypeMouse = 0;
inline constexpr std::uint32_t kRimTypeKeyboard = 1;
inline constexpr std::uint32_t kRimTypeHid = 2;
// WM_INPUT's wParam: the input came while the window was in the foreground or not.
inline constexpr std::uint64_t kRimInput = 0;
inline constexpr std::uint64_t kRimInputSink = 1;
// sizeof(RAWINPUTHEADER) and sizeof(RAWMOUSE) on x64.
inline constexpr std::uint32_t kRawInputHeaderSize = 24;
inline constexpr std::uint32_t kRawMouseSize = 24;

struct RawInputDevice {
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::uint32_t flags = 0;
  WindowHandle target;
};

class RawInput {
 public:
  virtual ~RawInput() = default;
  // RegisterRawInputDevices.
  virtual SysResult<void> register_devices(std::span<const RawInputDevice> devices) = 0;
  // GetRawInputData(input, command, data, &size, header_size). With `data` empty it
  // writes the size the input needs into `size` and returns 0; otherwise it copies
  // the input into `data` (at least `size` bytes long) and returns the bytes copied.
  virtual SysResult<std::uint32_t> get_data(std::uintptr_t input, std::uint32_t command,
                                            std::span<std::byte> data, std::uint32_t& size,
                                            std::uint32_t header_size) = 0;
};

}  // namespace kova::platform
