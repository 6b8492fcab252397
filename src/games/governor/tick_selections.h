#pragma once
// What one governor tick hands the runtime policy keepers, derived from its running
// game sessions: the I/O, GPU and memory priority targets, the GPU entries no longer
// wanted, the policy words the tick maps to levels and classes, and the orders in
// which running games and candidate processors are taken. Every selection keeps the
// order of its input.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games/cpu_sets/cpu_set_topology.h"
#include "games/resident/resident_status.h"
#include "games/runtime/game_memory_priority_kind.h"
#include "games/runtime/instance_keys.h"
#include "games/runtime/io_priority_kind.h"

namespace kova::games {
struct GamesContext;
}

namespace kova::games::governor {

using resident::RuntimeSessionStatus;

// D3DKMT scheduling priority classes.
inline constexpr std::uint32_t kGpuClassHigh = 4;
inline constexpr std::uint32_t kGpuClassRealtime = 5;

struct GpuPriorityTarget {
  std::string game_id;
  std::uint64_t creation_time = 0;
  std::uint32_t pid = 0;
  std::uint64_t policy_revision = 0;
  std::uint32_t level = 0;

  runtime::PriorityInstanceKey key() const { return {game_id, pid, creation_time}; }
  bool operator==(const GpuPriorityTarget&) const = default;
};

// The memory priority level the tick noted per game instance.
using MemoryPriorityLevels = std::map<runtime::PriorityInstanceKey, std::uint32_t>;

// "p5" and "normal" 5, "p4" 4, "p3" 3, "low" 2, "very_low" 1; any other word none.
std::optional<std::uint32_t> memory_priority_level(std::string_view word);
// "high" 0x80, "above_normal" 0x8000, "realtime" 0x100; any other word none.
std::optional<std::uint32_t> process_priority_class(std::string_view word);
// "high" 4, "realtime" 5, exactly; any other word none.
std::optional<std::uint32_t> gpu_priority_class(std::string_view word);

// Each game's policy is read again; an unreadable policy gives nothing. A target needs
// the policy enabled and a known creation time.
std::vector<runtime::RuntimePolicyTarget> collect_io_priority_targets(GamesContext& context,
                                                                      const std::vector<RuntimeSessionStatus>& games);
std::vector<GpuPriorityTarget> collect_gpu_priority_targets(GamesContext& context,
                                                            const std::vector<RuntimeSessionStatus>& games);
std::vector<runtime::GameMemoryPriorityTarget> collect_memory_priority_targets(
    const std::vector<RuntimeSessionStatus>& games, const MemoryPriorityLevels& levels);

// The tracked GPU instances that no current target names; the keeper gives them back.
std::vector<runtime::PriorityInstanceKey> stale_gpu_entries(const std::vector<runtime::PriorityInstanceKey>& tracked,
                                                            const std::vector<GpuPriorityTarget>& targets);

// By name, byte-wise ascending (a prefix first), equal names in their given order.
void sort_running_games(std::vector<RuntimeSessionStatus>& games);
// By core index, then logical processor index, then CPU Set id.
void sort_worker_cpu_candidates(std::vector<CpuSetInfo>& cpu_sets);

}  // namespace kova::games::governor
