/*
 * Candidates are first derived from the topology alone: the fastest class, one cache domain and
 * one logical processor per physical core, each cut down so that the system keeps some CPU Sets.
 * After a calibration the first candidate is rewritten from measured scores, by rules that ignore
 * that fixed share and instead hand back a whole core when all cores would be taken. The default
 * selection follows the same two steps, so it agrees with the recommendation. Id lists are kept
 * ascending, which the comparisons and binary searches rely on.
 */
#include "games/cpu_intelligence/cpu_candidates.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "core/sort_unique.h"
#include "games/cpu_intelligence/cpu_scoring.h"

namespace kova::games {
namespace {

constexpr double kRecommendPoints = 170;

// Quality 0.9 and throughput 0.85 give 175 points and pass the limit of 170; 0.9 and 0.75 give 165
// and do not.
double points(const CpuQuality& core) { return (core.quality_score + core.throughput_score) * 100.0; }

std::vector<std::uint32_t> background_of(const std::vector<CpuSetInfo>& available,
                                         const std::vector<std::uint32_t>& cpu_set_ids) {
  // Only available CPU Sets are considered, so an allocated one appears in neither the candidate
  // nor its background.
  std::vector<std::uint32_t> background;
  for (const auto& s : available) {
    if (std::find(cpu_set_ids.begin(), cpu_set_ids.end(), s.id) == cpu_set_ids.end()) background.push_back(s.id);
  }
  return background;
}

// The first keep-count ids of a candidate list, or nothing when the list is too small
// to be a candidate of its own.
std::optional<std::vector<std::uint32_t>> kept_ids(std::vector<std::uint32_t> ids, std::size_t n) {
  sort_unique(ids);
  // `n` must be at least 1, or the subtraction wraps; the builder has already returned for fewer
  // than 3.
  if (ids.size() < std::min<std::size_t>(n - 1, 2)) return std::nullopt;
  const std::size_t k = cpu_candidate_keep_count(ids.size(), n);
  if (k <= 1) return std::nullopt;
  // Keeps the lowest ids. The count never exceeds the list's size here, so this only shortens it.
  ids.resize(k);
  return ids;
}

bool already_listed(const std::vector<CpuCandidate>& candidates, const std::vector<std::uint32_t>& ids) {
  // Comparing element by element is enough because the listed ids and the new ones are both sorted
  // and free of duplicates.
  return std::any_of(candidates.begin(), candidates.end(),
                     [&](const CpuCandidate& c) { return c.cpu_set_ids == ids; });
}

// When `ids` touch every physical core of the machine, the core whose chosen logical
// processors score lowest on average (the last of equals) goes back to the system: the
// plan stays savable and the system keeps a whole core.
bool leave_lowest_core_to_system(const std::vector<CpuQuality>& cores, std::vector<std::uint32_t>& ids) {
  using Core = std::pair<std::uint16_t, std::uint8_t>;
  // A core is named by group and index together; the same index in another group is a different
  // core.
  const auto core_of = [](const CpuQuality& c) { return Core{c.group, c.core_index}; };
  std::set<Core> every;
  std::map<Core, std::pair<double, std::size_t>> chosen;  // points and number of the chosen members
  for (const auto& c : cores) {
    every.insert(core_of(c));
    // The search needs `ids` in ascending order, which both callers get from
    // `qualifying_cpu_sets`.
    if (!std::binary_search(ids.begin(), ids.end(), c.cpu_set_id)) continue;
    auto& [sum, count] = chosen[core_of(c)];
    sum += points(c);
    ++count;
  }
  // `every` also counts cores that are allocated or were not measured, so one core without a
  // chosen member is enough to leave the selection as it is.
  if (chosen.empty() || chosen.size() < every.size()) return false;
  // The average keeps a core with two chosen members from winning by number: members at 180 and
  // 190 average 185, so a core with a single member at 175 is the one given back.
  const auto mean = [](const auto& entry) { return entry.second.first / static_cast<double>(entry.second.second); };
  auto lowest = chosen.begin();
  for (auto at = chosen.begin(); at != chosen.end(); ++at) {
    if (mean(*at) <= mean(*lowest)) lowest = at;
  }
  // All chosen members of that core go, not just its weakest one. With a single physical core this
  // leaves the selection empty.
  std::erase_if(ids, [&](std::uint32_t id) {
    return std::any_of(cores.begin(), cores.end(),
                       [&](const CpuQuality& c) { return c.cpu_set_id == id && core_of(c) == lowest->first; });
  });
  return true;
}

// Every measured, unallocated CPU Set of the fastest measured class that is not
// severe, scores at least 170 points and is not at risk; ascending.
std::vector<std::uint32_t> qualifying_cpu_sets(const std::vector<CpuQuality>& cores,
                                               const std::set<std::uint32_t>& risk) {
  std::vector<const CpuQuality*> eligible;
  for (const auto& core : cores) {
    if (!core.allocated && core.sample_count != 0) eligible.push_back(&core);
  }
  std::vector<std::uint32_t> ids;
  if (eligible.empty()) return ids;
  std::uint8_t top = 0;
  // The top class is fixed before severity, points and risk are looked at. If the whole fastest
  // class fails those tests, the answer is empty and no slower class takes its place.
  for (const auto* core : eligible) top = std::max(top, core->efficiency_class);
  for (const auto* core : eligible) {
    if (!is_severe(*core) && points(*core) >= kRecommendPoints && core->efficiency_class == top &&
        !risk.contains(core->cpu_set_id)) {
      ids.push_back(core->cpu_set_id);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

std::size_t cpu_candidate_keep_count(std::size_t c, std::size_t n) {
  // The zero test keeps `n - 1` from wrapping when no CPU Set is available.
  const std::size_t min_keep = std::min<std::size_t>(n == 0 ? 0 : n - 1, 2);
  const std::size_t reserve = std::max<std::size_t>(1, n / 4);
  if (c < min_keep) return c;
  const std::size_t room = n > reserve ? n - reserve : 0;
  // With 16 of 16, the reserve is 4 and 12 stay; with 4 of 4, the reserve is 1 and 3 stay. A
  // single id out of 16 is below the minimum of 2 and was returned unchanged above.
  return std::max(std::min(c, room), min_keep);
}

CpuCandidate make_cpu_candidate(std::string id, std::string label, std::string description,
                                std::vector<std::uint32_t> cpu_set_ids, const std::vector<CpuSetInfo>& available,
                                std::vector<std::string> reasons) {
  // The background has to be worked out before the ids are moved into the result.
  auto background = background_of(available, cpu_set_ids);
  return {std::move(id),         std::move(label), std::move(description), std::move(cpu_set_ids),
          std::move(background), "predicted",      std::move(reasons)};
}

std::vector<CpuSetInfo> available_cpu_sets(const std::vector<CpuSetInfo>& cpu_sets) {
  std::vector<CpuSetInfo> available;
  for (const auto& s : cpu_sets) {
    if (!s.allocated) available.push_back(s);
  }
  return available;
}

std::vector<CpuCandidate> build_cpu_candidates(const CpuSetTopology& topology) {
  const auto available = available_cpu_sets(topology.cpu_sets);
  const std::size_t n = available.size();
  std::vector<CpuCandidate> candidates;
  if (n < 3) return candidates;

  std::uint8_t top = 0;
  for (const auto& s : available) top = std::max(top, s.efficiency_class);
  std::vector<std::uint32_t> fastest;
  for (const auto& s : available) {
    if (s.efficiency_class == top) fastest.push_back(s.id);
  }
  sort_unique(fastest);
  // Unlike the later candidates, this one is listed even when the fastest class has a single
  // member; the keep count then stays 1.
  fastest.resize(cpu_candidate_keep_count(fastest.size(), n));
  candidates.push_back(make_cpu_candidate("performance", "性能类优先",
                                          "优先使用效率等级最高且当前未停放的处理器，并为系统保留后台空间。",
                                          std::move(fastest), available, {"效率等级最高", "保留后台核心补集"}));

  // Domains in order of first appearance; among equal class sums the first one wins.
  using DomainKey = std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>;
  std::vector<std::pair<DomainKey, std::vector<const CpuSetInfo*>>> domains;
  for (const auto& s : available) {
    const DomainKey key{s.group, s.numa_node_index, s.last_level_cache_index};
    // A linear search over a vector keeps the order of first appearance, which decides ties; a map
    // would order the domains by their key.
    auto found = std::find_if(domains.begin(), domains.end(), [&](const auto& d) { return d.first == key; });
    if (found == domains.end()) {
      domains.push_back({key, {}});
      found = domains.end() - 1;
    }
    found->second.push_back(&s);
  }
  const std::vector<const CpuSetInfo*>* chosen = nullptr;
  unsigned best_sum = 0;
  for (const auto& [key, members] : domains) {
    unsigned sum = 0;
    for (const auto* s : members) sum += s->efficiency_class;
    // Domains compete by the sum of their classes, not by size: two members of class 1 sum to 2
    // and beat eight of class 0. The null test lets the first domain win when all sums are 0.
    if (!chosen || sum > best_sum) {
      chosen = &members;
      best_sum = sum;
    }
  }
  std::vector<std::uint32_t> domain_ids;
  for (const auto* s : *chosen) domain_ids.push_back(s->id);
  if (auto ids = kept_ids(std::move(domain_ids), n); ids && *ids != candidates.front().cpu_set_ids) {
    candidates.push_back(make_cpu_candidate("llc-domain", "单一缓存域", "尽量留在同一 LLC/NUMA 域，减少跨缓存域迁移。",
                                            std::move(*ids), available, {"共享 LLC/NUMA 域", "减少跨域迁移"}));
  }

  // One CPU Set per physical core: the first in topology order, unless a sibling is
  // of a strictly faster class.
  std::map<std::pair<std::uint16_t, std::uint8_t>, const CpuSetInfo*> per_core;
  for (const auto& s : available) {
    // An existing entry is left alone by `try_emplace`, so siblings of equal class keep the one
    // seen first.
    auto [slot, inserted] = per_core.try_emplace({s.group, s.core_index}, &s);
    if (!inserted && s.efficiency_class > slot->second->efficiency_class) slot->second = &s;
  }
  std::vector<std::uint32_t> core_ids;
  for (const auto& [key, s] : per_core) core_ids.push_back(s->id);
  // Without sibling processors this list can equal an earlier one: on 8 single-thread cores of one
  // class both are cut to the same 6 ids, and the duplicate is not listed.
  if (auto ids = kept_ids(std::move(core_ids), n); ids && !already_listed(candidates, *ids)) {
    candidates.push_back(make_cpu_candidate("physical-core", "物理核心优先",
                                            "每个物理核心只保留一个逻辑处理器，减少 SMT 兄弟竞争。", std::move(*ids),
                                            available, {"减少 SMT 兄弟竞争", "保留后台核心补集"}));
  }
  return candidates;
}

std::vector<std::uint32_t> default_cpu_selection(const std::vector<CpuQuality>& cores,
                                                 const std::set<std::uint32_t>& risk) {
  auto ids = qualifying_cpu_sets(cores, risk);
  // Needs the sorted ids from the step before and may shorten them; whether a core was given back
  // does not matter to this caller.
  leave_lowest_core_to_system(cores, ids);
  return ids;
}

std::string recommend_cpu_candidate(std::vector<CpuCandidate>& candidates, const std::vector<CpuQuality>& cores,
                                    const std::set<std::uint32_t>& risk, const std::vector<CpuSetInfo>& available,
                                    const std::vector<std::string>& failures) {
  if (candidates.empty()) return "";
  // Works on the first entry whatever it is and keeps its id, so the caller must pass the list in
  // the order in which it was built.
  auto& c = candidates.front();
  c.cpu_set_ids = qualifying_cpu_sets(cores, risk);
  const bool core_left = leave_lowest_core_to_system(cores, c.cpu_set_ids);
  // Recomputed after the last change to the ids, so a core given back to the system shows up in
  // the background set.
  c.background_cpu_set_ids = background_of(available, c.cpu_set_ids);
  c.label = "非红性能核 · 全选";
  c.description =
      "默认选择最高效率等级中未触发严重异常且质量+吞吐达到 170 分的逻辑处理器；Windows "
      "当前停放状态不会被误判为不可用。";
  std::size_t severe = 0;
  std::size_t low = 0;
  for (const auto& core : cores) {
    if (core.allocated) continue;
    if (is_severe(core)) ++severe;
    // The two counts can overlap, since a severe processor may also score low. Unmeasured ones are
    // not counted as low.
    if (core.sample_count != 0 && points(core) < kRecommendPoints) ++low;
  }
  // Reasons are appended to those from the topology, so a second call on the same list would
  // repeat them.
  c.reasons.push_back("按本机每核心吞吐、唤醒抖动和 3 轮重复一致性排序；近似结果不宣称唯一最优");
  if (severe > 0) c.reasons.push_back("仅排除 " + std::to_string(severe) + " 个严重异常逻辑处理器，其余按质量排序");
  if (low > 0) c.reasons.push_back("排除 " + std::to_string(low) + " 个质量+吞吐合计低于 170 分的逻辑处理器");
  c.reasons.push_back("非红性能类逻辑处理器全部纳入，不再按固定比例裁剪");
  if (core_left) c.reasons.push_back("每个物理核心都达标时，留出得分最低的一个物理核心给系统和后台进程");
  if (!risk.empty()) c.reasons.push_back("最近 3 轮一致异常，暂不推荐 " + std::to_string(risk.size()) + " 个逻辑处理器");
  c.reasons.push_back("已完成每核心吞吐与唤醒抖动校准");
  // A single CPU Set that could not be measured is enough to lower the confidence.
  c.confidence = failures.empty() ? "predicted" : "degraded";
  return c.id;
}

}  // namespace kova::games
