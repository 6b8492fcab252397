#include "games/cpu_sets/cpu_set_topology.h"

#include <algorithm>
#include <cstring>

namespace kova::games {
namespace {

constexpr std::size_t kEntryHeader = 32;
constexpr std::uint32_t kCpuSetInformationType = 0;

template <class T>
T read_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T out{};
  // Little-endian, as the system lays the record out.
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
  }
  return out;
}

void sort_and_unique(std::vector<std::uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

bool CpuSetTopology::has_id(std::uint32_t id) const {
  return std::any_of(cpu_sets.begin(), cpu_sets.end(), [id](const CpuSetInfo& s) { return s.id == id; });
}

Result<CpuSetTopology> walk_cpu_set_buffer(std::span<const std::uint8_t> buffer) {
  CpuSetTopology topology;
  std::size_t offset = 0;
  while (buffer.size() - offset >= kEntryHeader) {
    const auto entry = buffer.subspan(offset);
    const auto size = read_at<std::uint32_t>(entry, 0);
    if (size == 0) break;
    if (read_at<std::uint32_t>(entry, 4) == kCpuSetInformationType) {
      const std::uint8_t flags = entry[19];
      topology.cpu_sets.push_back(CpuSetInfo{
          .id = read_at<std::uint32_t>(entry, 8),
          .group = read_at<std::uint16_t>(entry, 12),
          .logical_processor_index = entry[14],
          .core_index = entry[15],
          .last_level_cache_index = entry[16],
          .numa_node_index = entry[17],
          .efficiency_class = entry[18],
          .scheduling_class = entry[20],
          .parked = (flags & 0x1) != 0,
          .allocated = (flags & 0x2) != 0,
      });
    }
    if (size > buffer.size() - offset) break;
    offset += size;
  }
  if (topology.cpu_sets.empty()) return fail(kNoCpuSets);
  std::stable_sort(topology.cpu_sets.begin(), topology.cpu_sets.end(), [](const auto& a, const auto& b) {
    return a.group != b.group ? a.group < b.group : a.logical_processor_index < b.logical_processor_index;
  });
  for (const auto& set : topology.cpu_sets) topology.efficiency_classes.push_back(set.efficiency_class);
  std::sort(topology.efficiency_classes.begin(), topology.efficiency_classes.end());
  topology.efficiency_classes.erase(
      std::unique(topology.efficiency_classes.begin(), topology.efficiency_classes.end()),
      topology.efficiency_classes.end());
  return topology;
}

Result<void> check_cpu_plan(const CpuSetTopology& topology, const std::vector<std::uint32_t>& ids,
                            const PlanRefusals& refusals) {
  for (auto id : ids) {
    if (!topology.has_id(id)) return fail(refusals.unknown_id);
  }
  if (ids.size() == 1) return fail(refusals.single_id);
  if (ids.size() >= topology.cpu_sets.size()) return fail(refusals.every_id);
  return {};
}

std::vector<std::uint32_t> default_cpu_plan(const CpuSetTopology& topology) {
  const auto& sets = topology.cpu_sets;
  const std::size_t n = sets.size();
  if (n <= 2 || topology.efficiency_classes.empty()) return {};
  const std::uint8_t top = topology.efficiency_classes.back();
  std::vector<std::uint32_t> ids;
  for (const auto& set : sets) {
    if (set.efficiency_class == top) ids.push_back(set.id);
  }
  if (ids.size() == n) {
    const std::size_t reserved = n < 4 ? 1 : n / 4;
    ids.resize(n - reserved);
  }
  if (ids.size() <= 1) {
    ids.clear();
    for (std::size_t i = 0; i + 1 < n; ++i) ids.push_back(sets[i].id);
  }
  sort_and_unique(ids);
  return ids;
}

}  // namespace kova::games
