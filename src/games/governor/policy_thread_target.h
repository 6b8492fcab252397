#pragma once
// Where the governor's own thread may run while hard-affinity games hold their
// processors: the games' CPU Sets, the processors left clear of them (never a
// sibling of a game's physical core, never parked or set aside), and at most two of
// those, on two physical cores of one processor group where it can.
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/result.h"
#include "games/cpu_sets/cpu_set_topology.h"
#include "games/resident/resident_status.h"
#include "platform/cpu_sets.h"

namespace kova::games {
struct GamesContext;
}

namespace kova::games::governor {

inline constexpr const char* kGameScheduleNotConfirmed = "游戏核心策略尚未完成回读，策略线程保持原调度";
inline constexpr const char* kGameNotOnCurrentAffinityPlan =
    "游戏未应用当前版本的硬亲和性核心方案，策略线程保持原调度";
inline constexpr const char* kGamePlanNotConfirmed = "游戏硬亲和性尚无已确认的处理器集合，策略线程保持原调度";
inline constexpr const char* kGamePlanOffTopology = "活动游戏核心方案为空或与当前拓扑不一致";
inline constexpr const char* kNoReservedProcessor = "活动游戏没有可用的预留处理器，策略线程保持原调度";
inline constexpr const char* kTargetOffTopology = "策略线程目标与当前 CPU 拓扑不一致";
inline constexpr const char* kNoPinnableProcessor = "没有可用于策略线程硬隔离的处理器";

// The processors the policy thread is to run on, and the affinity that says so.
struct PolicyThreadTarget {
  std::vector<std::uint32_t> cpu_set_ids;         // ascending
  std::vector<std::uint8_t> logical_cpu_indices;  // ascending, unique
  platform::GroupAffinity affinity;

  bool operator==(const PolicyThreadTarget&) const = default;
};

// What one processor group offers the policy thread.
struct GroupProcessors {
  std::uint16_t group = 0;
  std::uint64_t mask = 0;
  std::vector<CpuSetInfo> taken;
};

// The union of the running games' confirmed hard-affinity CPU Sets. Every game must
// hold the current revision of an enabled "affinity" policy with its plan read back;
// the first that does not ends the step with its reason (or its policy's load error).
Result<std::set<std::uint32_t>> collect_game_affinity_cpu_sets(
    GamesContext& context, const std::vector<resident::RuntimeSessionStatus>& running_games);

// The CPU Sets outside the games' set and off the games' physical cores that are
// neither parked nor allocated, ascending.
Result<std::vector<std::uint32_t>> reserve_policy_thread_processors(const CpuSetTopology& topology,
                                                                    const std::set<std::uint32_t>& game_cpu_sets);

// Up to two of one group's processors, one per physical core first; nothing when the
// group offers none.
std::optional<GroupProcessors> choose_group_processors(std::uint16_t group, std::vector<CpuSetInfo> records);

// The target among `reserved`: the group that gives the most processors (the lower
// group on a tie); processors a 64-bit mask cannot name are never chosen.
Result<PolicyThreadTarget> compute_policy_thread_target(const CpuSetTopology& topology,
                                                        const std::vector<std::uint32_t>& reserved);

}  // namespace kova::games::governor
