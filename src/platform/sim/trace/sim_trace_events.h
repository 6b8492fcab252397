#pragma once
// Kernel events as the simulated machine delivers them: the header fields and the
// user data in the layouts the kernel providers write (64-bit unless the 32-bit
// header flag says otherwise).
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/guid.h"

namespace kova::platform::sim {

// The kernel provider classes.
inline constexpr Guid kImageClass{0x2cb15d1d, 0x5fc1, 0x11d2, {0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x11, 0xf5, 0x18}};
inline constexpr Guid kThreadClass{0x3d6fa8d1, 0xfe05, 0x11d0, {0x9d, 0xda, 0x00, 0xc0, 0x4f, 0xd7, 0xba, 0x7c}};
inline constexpr Guid kFileIoClass{0x90cbdc39, 0x4a3e, 0x11d1, {0x84, 0xf4, 0x00, 0x00, 0xf8, 0x04, 0x64, 0xe3}};
inline constexpr Guid kPerfInfoClass{0xce1dbfb4, 0x137e, 0x4da6, {0x87, 0xb0, 0x3f, 0x59, 0xaa, 0x10, 0x2c, 0xbc}};

struct SimTraceEvent {
  Guid provider;
  std::uint8_t opcode = 0;
  std::uint8_t version = 2;
  std::uint16_t flags = 0;
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  std::int64_t stamp = 0;
  std::vector<std::uint8_t> data;
};

// PerfInfo DPC (66, 68, 69), ISR (67) and message-signalled ISR (50).
std::vector<std::uint8_t> perfinfo_payload(std::uint8_t opcode, std::uint64_t start_tick, std::uint64_t routine);
// Image load (10) and rundowns (3, 4): base, size, the UTF-16 file name at byte 56.
std::vector<std::uint8_t> image_payload(std::uint64_t base, std::uint64_t size, std::uint32_t pid,
                                        std::u16string_view file_name);
// Thread start / end / rundowns (1 to 4).
std::vector<std::uint8_t> thread_payload(std::uint32_t pid, std::uint32_t tid);
// CSwitch (36): new and old thread, the old thread's state at byte 14.
std::vector<std::uint8_t> cswitch_payload(std::uint32_t new_tid, std::uint32_t old_tid, std::uint8_t old_state);
// ReadyThread (50): the thread and its adjust reason at byte 4.
std::vector<std::uint8_t> ready_payload(std::uint32_t tid, std::uint8_t adjust_reason);
// FileIo read (67) / write (68) of version 2 or 3, in the 64- or 32-bit layout.
std::vector<std::uint8_t> file_io_payload(std::uint8_t version, bool header_32bit, std::uint32_t tid,
                                          std::uint32_t size);

}  // namespace kova::platform::sim
