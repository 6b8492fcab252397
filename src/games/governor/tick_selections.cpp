/*
 * Derives the governor's per-tick target lists from its running sessions and maps policy words to
 * numeric levels. The I/O and GPU lists load each game's policy, while the memory list relies on
 * levels the caller has already noted per instance. GPU targets are then compared with the tracked
 * instances to find those to give back. Nothing is kept between calls.
 */
#include "games/governor/tick_selections.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "games/games_context.h"
#include "games/policy/policy_store.h"

namespace kova::games::governor {

// Matching is exact and case-sensitive, so "P4" gives no level.
std::optional<std::uint32_t> memory_priority_level(std::string_view word) {
  if (word == "p5" || word == "normal") return 5;
  if (word == "p4") return 4;
  if (word == "p3") return 3;
  if (word == "low") return 2;
  if (word == "very_low") return 1;
  return std::nullopt;
}

std::optional<std::uint32_t> process_priority_class(std::string_view word) {
  if (word == "high") return 0x80;
  if (word == "above_normal") return 0x8000;
  if (word == "realtime") return 0x100;
  return std::nullopt;
}

std::optional<std::uint32_t> gpu_priority_class(std::string_view word) {
  if (word == "high") return kGpuClassHigh;
  if (word == "realtime") return kGpuClassRealtime;
  return std::nullopt;
}

std::vector<runtime::RuntimePolicyTarget> collect_io_priority_targets(GamesContext& context,
                                                                      const std::vector<RuntimeSessionStatus>& games) {
  std::vector<runtime::RuntimePolicyTarget> targets;
  for (const RuntimeSessionStatus& game : games) {
    // Zero stands for an unknown creation time. Without it a reused pid could not be told from the
    // game, so the session is left out.
    if (game.creation_time == 0) continue;
    auto policy = load_game_policy(context, game.id);
    if (!policy || !policy->enabled || policy->io_priority != "high") continue;
    targets.push_back({game.id, game.pid, game.creation_time, policy->revision});
  }
  return targets;
}

std::vector<GpuPriorityTarget> collect_gpu_priority_targets(GamesContext& context,
                                                            const std::vector<RuntimeSessionStatus>& games) {
  std::vector<GpuPriorityTarget> targets;
  for (const RuntimeSessionStatus& game : games) {
    if (game.creation_time == 0) continue;
    auto policy = load_game_policy(context, game.id);
    if (!policy || !policy->enabled) continue;
    const auto level = gpu_priority_class(policy->gpu_priority);
    // A word without a class, such as "normal", yields no target, and an instance raised earlier
    // then turns up in stale_gpu_entries.
    if (!level) continue;
    // The fields are positional: creation time precedes pid here, while the I/O target and the
    // instance key take pid first.
    targets.push_back({game.id, game.creation_time, game.pid, policy->revision, *level});
  }
  return targets;
}

std::vector<runtime::GameMemoryPriorityTarget> collect_memory_priority_targets(
    const std::vector<RuntimeSessionStatus>& games, const MemoryPriorityLevels& levels) {
  std::vector<runtime::GameMemoryPriorityTarget> targets;
  for (const RuntimeSessionStatus& game : games) {
    if (game.creation_time == 0) continue;
    auto level = levels.find({game.id, game.pid, game.creation_time});
    // The full instance key is looked up, so a level noted for an earlier run of the same game
    // does not carry over.
    if (level == levels.end()) continue;
    targets.push_back({game.id, game.process_name, game.creation_time, game.pid, level->second});
  }
  return targets;
}

std::vector<runtime::PriorityInstanceKey> stale_gpu_entries(const std::vector<runtime::PriorityInstanceKey>& tracked,
                                                            const std::vector<GpuPriorityTarget>& targets) {
  std::set<runtime::PriorityInstanceKey> wanted;
  // Compares game id, pid and creation time only. A target whose level went from 4 to 5, or whose
  // revision changed, is still wanted and not stale.
  for (const GpuPriorityTarget& target : targets) wanted.insert(target.key());
  std::vector<runtime::PriorityInstanceKey> stale;
  for (const auto& key : tracked)
    if (!wanted.contains(key)) stale.push_back(key);
  return stale;
}

void sort_running_games(std::vector<RuntimeSessionStatus>& games) {
  std::ranges::stable_sort(games, {}, &RuntimeSessionStatus::name);
}

void sort_worker_cpu_candidates(std::vector<CpuSetInfo>& cpu_sets) {
  std::ranges::stable_sort(cpu_sets, {}, [](const CpuSetInfo& c) {
    // Tuples compare left to right: core 0, logical 1, id 9 comes before core 1, logical 0, id 2.
    return std::tuple(c.core_index, c.logical_processor_index, c.id);
  });
}

}  // namespace kova::games::governor
