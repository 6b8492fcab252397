#pragma once
// The processor topology of the simulated machine, read the ways Windows hands it
// out: the CPU Set records as raw bytes, the groups and their processors, the mask of
// a group's processors.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/sim/machine/machine_state.h"

namespace kova::platform::sim {

// The SYSTEM_CPU_SET_INFORMATION records of every CPU Set, in processor order.
std::vector<std::uint8_t> cpu_set_records(std::span<const SimCpuSet> cpu_sets);

std::uint16_t group_count(std::span<const SimCpuSet> cpu_sets);
std::uint32_t processors_in_group(std::span<const SimCpuSet> cpu_sets, std::uint16_t group);
// One bit per logical processor of the group.
std::uint64_t group_mask(std::span<const SimCpuSet> cpu_sets, std::uint16_t group);
const SimCpuSet* cpu_set_by_id(std::span<const SimCpuSet> cpu_sets, std::uint32_t id);
// The first id the topology has no CPU Set for, if any.
std::optional<std::uint32_t> unknown_cpu_set(std::span<const SimCpuSet> cpu_sets,
                                             std::span<const std::uint32_t> ids);

}  // namespace kova::platform::sim
