/*
 * Writes session settings into a zeroed byte block at fixed offsets, and reads the lost-event
 * count back from a block that a control call has filled.
 */
#include "measure/trace/trace_properties.h"

#include <algorithm>
#include <span>

#include "core/byte_fields.h"
#include "platform/event_trace.h"

namespace kova::measure {

namespace tp = platform::trace_properties;

std::vector<std::uint8_t> build_trace_properties(const TraceBlockLayout& layout, std::u16string_view name,
                                                 std::uint32_t enable_flags, std::uint32_t log_file_mode) {
  std::vector<std::uint8_t> block(layout.block_size, 0);
  std::span<std::uint8_t> bytes(block);
  write_field<std::uint32_t>(bytes, tp::kWnodeBufferSize, layout.block_size);
  write_field<std::uint32_t>(bytes, tp::kWnodeClientContext, tp::kClientContextQpc);
  write_field<std::uint32_t>(bytes, tp::kWnodeFlags, tp::kWnodeFlagTracedGuid);
  write_field<std::uint32_t>(bytes, tp::kBufferSize, layout.buffer_size_kb);
  write_field<std::uint32_t>(bytes, tp::kMinimumBuffers, layout.minimum_buffers);
  write_field<std::uint32_t>(bytes, tp::kMaximumBuffers, layout.maximum_buffers);
  write_field<std::uint32_t>(bytes, tp::kLogFileMode, log_file_mode);
  write_field<std::uint32_t>(bytes, tp::kEnableFlags, enable_flags);
  // In the 384-byte long-frame block this leaves 384 - 376 = 8 zero bytes, an empty log-file name.
  write_field<std::uint32_t>(bytes, tp::kLogFileNameOffset, kLogFileAreaOffset);
  write_field<std::uint32_t>(bytes, tp::kLoggerNameOffset, kLoggerNameAreaOffset);
  // The name area spans 376 - 120 = 256 bytes. 127 units fill at most 254 of them, so the last two
  // stay zero and terminate even a cut name.
  const std::size_t units = std::min(name.size(), kLoggerNameUnits);
  for (std::size_t i = 0; i < units; ++i)
    write_field<std::uint16_t>(bytes, kLoggerNameAreaOffset + i * 2, static_cast<std::uint16_t>(name[i]));
  return block;
}

// Meaningful only after a control call; a freshly built block gives 0, as does an unreadable
// field.
std::uint32_t events_lost_of(const std::vector<std::uint8_t>& block) {
  return read_field<std::uint32_t>(std::span<const std::uint8_t>(block), tp::kEventsLost).value_or(0);
}

}  // namespace kova::measure
