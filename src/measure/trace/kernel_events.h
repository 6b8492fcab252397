#pragma once
// The kernel events both system traces read, decoded from their user data: image
// loads and rundowns, and the DPC and ISR records of the PerfInfo class.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_trace.h"

namespace kova::measure {

inline constexpr platform::Guid kImageClass{0x2cb15d1d, 0x5fc1, 0x11d2,
                                            {0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x11, 0xf5, 0x18}};
inline constexpr platform::Guid kThreadClass{0x3d6fa8d1, 0xfe05, 0x11d0,
                                             {0x9d, 0xda, 0x00, 0xc0, 0x4f, 0xd7, 0xba, 0x7c}};
inline constexpr platform::Guid kFileIoClass{0x90cbdc39, 0x4a3e, 0x11d1,
                                             {0x84, 0xf4, 0x00, 0x00, 0xf8, 0x04, 0x64, 0xe3}};
inline constexpr platform::Guid kPerfInfoClass{0xce1dbfb4, 0x137e, 0x4da6,
                                               {0x87, 0xb0, 0x3f, 0x59, 0xaa, 0x10, 0x2c, 0xbc}};

inline constexpr const char* kUnresolvedDriver = "<unresolved>";

struct KernelImageRange {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string name;

  bool operator==(const KernelImageRange&) const = default;
};

// A kernel-space image of an image load or rundown with at least 64 bytes of user
// data, named by its file name's last component; nullopt for anything else.
std::optional<KernelImageRange> decode_kernel_image(const platform::EventRecord& record);
// Appends the image unless one with its base is recorded (the first name stays).
void record_kernel_image(std::vector<KernelImageRange>& images, KernelImageRange image);
// The first image, in recording order, whose range holds the address.
const std::string& driver_of(const std::vector<KernelImageRange>& images, std::uint64_t address);

enum class InterruptKind { dpc, isr, isr_msi };

struct PerfInfoSample {
  InterruptKind kind = InterruptKind::dpc;
  // Ticks the routine ran: the stamp minus its start tick (may be negative).
  std::int64_t ticks = 0;
  std::uint64_t routine = 0;
};

// DPC (68, 69), ISR (67) and message-signalled ISR (50) records with at least 16
// bytes of user data; nullopt for anything else, opcode 66 among them.
std::optional<PerfInfoSample> decode_perfinfo(const platform::EventRecord& record);

}  // namespace kova::measure
