#include "games/cpu_sets/cpu_set_reader.h"

#include <algorithm>
#include <span>

namespace kova::games {

Result<CpuSetTopology> read_cpu_set_topology(platform::CpuSets& cpu_sets) {
  // Only the length matters here: the call fails for want of a buffer.
  const auto size = cpu_sets.system_cpu_set_information(0);
  if (size.returned_length == 0) return fail(kCpuSetBufferSizeMissing);
  const auto filled = cpu_sets.system_cpu_set_information(size.returned_length);
  if (filled.error != platform::win32::kSuccess) return fail(kCpuSetReadFailed);
  const std::size_t length = std::min<std::size_t>(filled.returned_length, filled.buffer.size());
  return walk_cpu_set_buffer(std::span<const std::uint8_t>(filled.buffer.data(), length));
}

}  // namespace kova::games
