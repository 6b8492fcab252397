/*
 * Answers topology questions by scanning the span of CPU Sets it is given, caching nothing between
 * calls. cpu_set_records writes the span out as fixed-size byte records through put; the other
 * functions derive group counts, masks and id lookups, with unknown_cpu_set built on
 * cpu_set_by_id.
 */
#include "platform/sim/placement/sim_topology.h"

#include <algorithm>

#include "platform/cpu_sets.h"

namespace kova::platform::sim {
namespace {

// Writes the low byte first on any host: 0x0102 over two bytes becomes 02 01. The caller must have
// sized `out` already.
void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> cpu_set_records(std::span<const SimCpuSet> cpu_sets) {
  std::vector<std::uint8_t> out(cpu_sets.size() * kCpuSetRecordSize, 0);
  for (std::size_t i = 0; i < cpu_sets.size(); ++i) {
    const SimCpuSet& c = cpu_sets[i];
    const std::size_t at = i * kCpuSetRecordSize;
    // A record starts with its own size, which lets a reader step from one record to the next.
    put(out, at + 0, kCpuSetRecordSize, 4);
    put(out, at + 4, kCpuSetInformationType, 4);
    put(out, at + 8, c.id, 4);
    put(out, at + 12, c.group, 2);
    out[at + 14] = c.logical_index;
    out[at + 15] = c.core_index;
    out[at + 16] = c.last_level_cache_index;
    out[at + 17] = c.numa_node_index;
    out[at + 18] = c.efficiency_class;
    out[at + 19] = static_cast<std::uint8_t>((c.parked ? kCpuSetFlagParked : 0) |
                                             (c.allocated ? kCpuSetFlagAllocated : 0));
    out[at + 20] = c.scheduling_class;
    // The allocation tag stays 0: nothing on the machine tags its allocations.
  }
  return out;
}

// This is the highest group number plus one, so groups 0 and 2 give 3, and no CPU Sets give 0.
std::uint16_t group_count(std::span<const SimCpuSet> cpu_sets) {
  std::uint16_t groups = 0;
  for (const SimCpuSet& c : cpu_sets) groups = std::max<std::uint16_t>(groups, static_cast<std::uint16_t>(c.group + 1));
  return groups;
}

std::uint32_t processors_in_group(std::span<const SimCpuSet> cpu_sets, std::uint16_t group) {
  return static_cast<std::uint32_t>(
      std::count_if(cpu_sets.begin(), cpu_sets.end(), [&](const SimCpuSet& c) { return c.group == group; }));
}

std::uint64_t group_mask(std::span<const SimCpuSet> cpu_sets, std::uint16_t group) {
  std::uint64_t mask = 0;
  // Logical indexes 0, 1 and 3 give 0xB. An index of 64 or more has no bit and is left out.
  for (const SimCpuSet& c : cpu_sets)
    if (c.group == group && c.logical_index < 64) mask |= std::uint64_t{1} << c.logical_index;
  return mask;
}

// The pointer refers into the caller's span and lasts only as long as those elements stay in
// place.
const SimCpuSet* cpu_set_by_id(std::span<const SimCpuSet> cpu_sets, std::uint32_t id) {
  const auto it = std::find_if(cpu_sets.begin(), cpu_sets.end(), [&](const SimCpuSet& c) { return c.id == id; });
  return it == cpu_sets.end() ? nullptr : &*it;
}

std::optional<std::uint32_t> unknown_cpu_set(std::span<const SimCpuSet> cpu_sets,
                                             std::span<const std::uint32_t> ids) {
  for (std::uint32_t id : ids)
    if (!cpu_set_by_id(cpu_sets, id)) return id;
  // An empty id list ends here too, so having no CPU Sets selected counts as valid.
  return std::nullopt;
}

}  // namespace kova::platform::sim
