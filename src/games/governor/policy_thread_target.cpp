#include "games/governor/policy_thread_target.h"

#include <algorithm>
#include <bit>
#include <map>
#include <utility>

#include "games/games_context.h"
#include "games/governor/tick_selections.h"
#include "games/policy/policy_store.h"

namespace kova::games::governor {
namespace {

// A 64-bit group affinity mask names logical processors 0 to 63 only.
constexpr std::uint8_t kHighestMaskIndex = 63;

bool schedule_holds(const std::string& phase) { return phase == "applied" || phase == "already_target"; }

const CpuSetInfo* record_of(const CpuSetTopology& topology, std::uint32_t id) {
  const auto it = std::ranges::find(topology.cpu_sets, id, &CpuSetInfo::id);
  return it == topology.cpu_sets.end() ? nullptr : &*it;
}

}  // namespace

Result<std::set<std::uint32_t>> collect_game_affinity_cpu_sets(
    GamesContext& context, const std::vector<resident::RuntimeSessionStatus>& running_games) {
  std::set<std::uint32_t> ids;
  for (const resident::RuntimeSessionStatus& game : running_games) {
    if (!schedule_holds(game.cpu_schedule_phase)) return fail(kGameScheduleNotConfirmed);
    auto policy = load_game_policy(context, game.id);
    if (!policy) return fail(policy.error());
    if (!policy->enabled || policy->core_schedule_mode != "affinity" || game.policy_revision != policy->revision)
      return fail(kGameNotOnCurrentAffinityPlan);
    if (game.confirmed_plan_cpu_set_ids.empty()) return fail(kGamePlanNotConfirmed);
    ids.insert(game.confirmed_plan_cpu_set_ids.begin(), game.confirmed_plan_cpu_set_ids.end());
  }
  return ids;
}

Result<std::vector<std::uint32_t>> reserve_policy_thread_processors(const CpuSetTopology& topology,
                                                                    const std::set<std::uint32_t>& game_cpu_sets) {
  if (game_cpu_sets.empty()) return fail(kGamePlanOffTopology);
  std::set<std::pair<std::uint16_t, std::uint8_t>> game_cores;
  for (std::uint32_t id : game_cpu_sets) {
    const CpuSetInfo* record = record_of(topology, id);
    if (!record) return fail(kGamePlanOffTopology);
    game_cores.emplace(record->group, record->core_index);
  }
  std::vector<std::uint32_t> reserved;
  for (const CpuSetInfo& c : topology.cpu_sets) {
    if (game_cpu_sets.contains(c.id) || c.allocated || c.parked) continue;
    // A sibling of a game's physical core shares its execution units.
    if (game_cores.contains({c.group, c.core_index})) continue;
    reserved.push_back(c.id);
  }
  if (reserved.empty()) return fail(kNoReservedProcessor);
  std::ranges::sort(reserved);
  return reserved;
}

std::optional<GroupProcessors> choose_group_processors(std::uint16_t group, std::vector<CpuSetInfo> records) {
  constexpr std::size_t kWanted = 2;
  sort_worker_cpu_candidates(records);
  std::vector<bool> taken(records.size(), false);
  std::set<std::uint8_t> cores;
  GroupProcessors out{group, 0, {}};
  auto take = [&](std::size_t i) {
    taken[i] = true;
    out.taken.push_back(records[i]);
    out.mask |= std::uint64_t{1} << records[i].logical_processor_index;
  };
  for (std::size_t i = 0; i < records.size() && out.taken.size() < kWanted; ++i)
    if (cores.insert(records[i].core_index).second) take(i);
  // Too few physical cores: siblings of the ones taken fill up.
  for (std::size_t i = 0; i < records.size() && out.taken.size() < kWanted; ++i)
    if (!taken[i]) take(i);
  if (out.taken.empty()) return std::nullopt;
  return out;
}

Result<PolicyThreadTarget> compute_policy_thread_target(const CpuSetTopology& topology,
                                                        const std::vector<std::uint32_t>& reserved) {
  std::map<std::uint16_t, std::vector<CpuSetInfo>> by_group;
  for (std::uint32_t id : reserved) {
    const CpuSetInfo* record = record_of(topology, id);
    if (!record) return fail(kTargetOffTopology);
    if (record->logical_processor_index > kHighestMaskIndex) continue;
    by_group[record->group].push_back(*record);
  }
  std::optional<GroupProcessors> best;
  for (auto& [group, records] : by_group) {
    auto chosen = choose_group_processors(group, std::move(records));
    // Groups come in ascending order: a later one wins only with more processors.
    if (chosen && (!best || std::popcount(chosen->mask) > std::popcount(best->mask))) best = std::move(chosen);
  }
  if (!best) return fail(kNoPinnableProcessor);
  PolicyThreadTarget target;
  for (const CpuSetInfo& c : best->taken) {
    target.cpu_set_ids.push_back(c.id);
    target.logical_cpu_indices.push_back(c.logical_processor_index);
  }
  std::ranges::sort(target.cpu_set_ids);
  std::ranges::sort(target.logical_cpu_indices);
  const auto repeats = std::ranges::unique(target.logical_cpu_indices);
  target.logical_cpu_indices.erase(repeats.begin(), repeats.end());
  target.affinity = {best->mask, best->group};
  return target;
}

}  // namespace kova::games::governor
