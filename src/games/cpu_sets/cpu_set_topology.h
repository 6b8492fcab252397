#pragma once
// The machine's CPU Sets as every CPU plan sees them. A physical core is the pair
// (group, core_index); CPU Sets sharing it are SMT siblings.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "json/record.h"

namespace kova::games {

inline constexpr const char* kCpuSetBufferSizeMissing = "GetSystemCpuSetInformation 未返回缓冲区大小";
inline constexpr const char* kCpuSetReadFailed = "GetSystemCpuSetInformation 读取失败";
inline constexpr const char* kNoCpuSets = "未读取到 CPU Set 信息";

struct CpuSetInfo {
  std::uint32_t id = 0;
  std::uint16_t group = 0;
  std::uint8_t logical_processor_index = 0;
  std::uint8_t core_index = 0;
  std::uint8_t last_level_cache_index = 0;
  std::uint8_t numa_node_index = 0;
  std::uint8_t efficiency_class = 0;
  std::uint8_t scheduling_class = 0;
  bool parked = false;
  bool allocated = false;

  bool operator==(const CpuSetInfo&) const = default;

  static auto json_record() {
    using C = CpuSetInfo;
    using json::field;
    return json::record<C>("CpuSetInfo", field("id", &C::id), field("group", &C::group),
                           field("logical_processor_index", &C::logical_processor_index),
                           field("core_index", &C::core_index),
                           field("last_level_cache_index", &C::last_level_cache_index),
                           field("numa_node_index", &C::numa_node_index),
                           field("efficiency_class", &C::efficiency_class),
                           field("scheduling_class", &C::scheduling_class), field("parked", &C::parked),
                           field("allocated", &C::allocated));
  }
};

struct CpuSetTopology {
  std::vector<CpuSetInfo> cpu_sets;  // by group, then logical processor index
  std::vector<std::uint8_t> efficiency_classes;  // distinct, ascending

  bool operator==(const CpuSetTopology&) const = default;

  static auto json_record() {
    using T = CpuSetTopology;
    return json::record<T>("CpuSetTopology", json::field("cpu_sets", &T::cpu_sets),
                           json::field("efficiency_classes", &T::efficiency_classes));
  }

  bool has_id(std::uint32_t id) const;
};

// Walks the variable-size entries that GetSystemCpuSetInformation fills: an entry
// needs 32 bytes, its size (u32 at +0) moves to the next one and a size of 0 ends
// the walk; only entries of type 0 (u32 at +4) are CPU Sets. Fails with kNoCpuSets
// when none was found.
Result<CpuSetTopology> walk_cpu_set_buffer(std::span<const std::uint8_t> buffer);

// The refusals of a CPU plan that names CPU Sets, in the order they are checked.
struct PlanRefusals {
  const char* unknown_id;    // an id the topology does not have
  const char* single_id;     // exactly one id
  const char* every_id;      // nothing left for the system
};
// Checks ascending, duplicate-free ids against the topology; no ids pass.
Result<void> check_cpu_plan(const CpuSetTopology& topology, const std::vector<std::uint32_t>& ids,
                            const PlanRefusals& refusals);

// The CPU Sets a new game gets: the fastest class, leaving the system a quarter
// (at least one) of a uniform processor; empty on two CPU Sets or fewer.
std::vector<std::uint32_t> default_cpu_plan(const CpuSetTopology& topology);

}  // namespace kova::games
