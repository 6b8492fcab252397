#pragma once
// The two registers a Vav2 write starts from, read on a PawnIO session of their own
// (closed before the write's owner opens its own), and the bits of MSR 0x610 that
// decide whether the Vav2 field may change.
#include <cstdint>

#include "core/result.h"
#include "platform/device_io.h"

namespace kova::tuning::vav {

struct VavRegisters {
  double time_unit_seconds = 0;  // 2^-(bits 19:16 of MSR 0x606)
  std::uint64_t power_limit = 0;  // MSR 0x610
};

// Open, MSR 0x606, MSR 0x610: the first PawnIO message on the way.
Result<VavRegisters> read_vav_registers(platform::DeviceIo& io);

inline bool register_locked(std::uint64_t value) { return (value >> 63) != 0; }
inline bool pl2_enabled(std::uint64_t value) { return ((value >> 47) & 1) != 0; }
inline std::uint8_t vav2_code(std::uint64_t value) {
  return static_cast<std::uint8_t>((value >> 49) & 0x7F);
}
// `value` with its Vav2 field set to `code` and the lock bit clear.
inline std::uint64_t with_vav2_code(std::uint64_t value, std::uint8_t code) {
  return (value & 0x7F01FFFFFFFFFFFF) | (std::uint64_t{code & 0x7Fu} << 49);
}

}  // namespace kova::tuning::vav
