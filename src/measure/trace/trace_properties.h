#pragma once
// The property blocks of the system's own kernel trace sessions: EVENT_TRACE_PROPERTIES
// followed by its name areas, zero-filled, then set.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kova::measure {

inline constexpr std::size_t kLoggerNameAreaOffset = 120;
inline constexpr std::size_t kLogFileAreaOffset = 376;
// At most this many UTF-16 units of the session name go into the block.
inline constexpr std::size_t kLoggerNameUnits = 127;

struct TraceBlockLayout {
  std::uint32_t block_size = 0;
  std::uint32_t buffer_size_kb = 0;
  std::uint32_t minimum_buffers = 0;
  std::uint32_t maximum_buffers = 0;
};

// The DPC/ISR session: 632 bytes (two 256-byte name areas), 32 to 128 buffers of 256 KB.
inline constexpr TraceBlockLayout kDpcIsrBlock{632, 256, 32, 128};
// The long-frame session: 384 bytes (a name area and an empty 8-byte log-file area),
// 64 to 256 buffers of 64 KB.
inline constexpr TraceBlockLayout kLongFrameBlock{384, 64, 64, 256};

// QPC time stamps, the traced-GUID flag, the layout's buffers, the caller's flags and
// mode, the log-file name offset 376 and the logger name at 120.
std::vector<std::uint8_t> build_trace_properties(const TraceBlockLayout& layout, std::u16string_view name,
                                                 std::uint32_t enable_flags, std::uint32_t log_file_mode);

// The EventsLost the call wrote back into a block.
std::uint32_t events_lost_of(const std::vector<std::uint8_t>& block);

}  // namespace kova::measure
