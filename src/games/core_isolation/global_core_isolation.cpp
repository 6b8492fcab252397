#include "games/core_isolation/global_core_isolation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/sort_unique.h"
#include "games/core_isolation/isolation_order.h"
#include "games/cpu_intelligence/cpu_documents.h"
#include "games/policy/policy_store.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"
#include "storage/presence.h"

namespace kova::games {
namespace {

using CoreKey = std::pair<std::uint16_t, std::uint8_t>;

CoreKey core_of(const CpuSetInfo& s) { return {s.group, s.core_index}; }

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::size_t unallocated_count(const CpuSetTopology& topology) {
  return std::count_if(topology.cpu_sets.begin(), topology.cpu_sets.end(),
                       [](const CpuSetInfo& s) { return !s.allocated; });
}

// Whether one CPU Set of a core may be isolated, by its calibration entry.
bool steady_enough(const CpuSetInfo& s, const CpuQuality* q, std::uint8_t top_class,
                   const std::vector<std::uint32_t>& at_risk) {
  if (!q || s.allocated || s.efficiency_class != top_class || q->sample_count == 0) return false;
  if (!std::isfinite(q->quality_score) || !std::isfinite(q->throughput_score)) return false;
  if (!std::isfinite(q->throughput_variation_pct) || q->throughput_variation_pct >= 30) return false;
  if (!std::isfinite(q->repeat_variation_pct) || q->repeat_variation_pct >= 25) return false;
  if (std::uint64_t{4} * q->anomaly_count >= q->sample_count) return false;
  if (100.0 * (q->quality_score + q->throughput_score) < 170) return false;
  return !contains(at_risk, s.id);
}

Result<std::string> isolation_path(GamesContext& context) {
  return storage::data_file_path(context.platform.environment, kCoreIsolationFileName);
}

}  // namespace

Result<void> check_isolation_against_topology(GamesContext& context, const std::vector<std::uint32_t>& ids) {
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  std::vector<CoreKey> cores;
  for (const auto id : ids) {
    const auto found = std::find_if(topology->cpu_sets.begin(), topology->cpu_sets.end(),
                                    [&](const CpuSetInfo& s) { return s.id == id; });
    if (found == topology->cpu_sets.end()) return fail("手动选择的核心与当前 CPU 拓扑不一致，请重新测试");
    cores.push_back(core_of(*found));
  }
  for (const auto& s : topology->cpu_sets) {
    if (std::find(cores.begin(), cores.end(), core_of(s)) != cores.end() && !contains(ids, s.id)) {
      return fail(kIsolationNeedsWholeCores);
    }
  }
  auto distinct = ids;
  sort_unique(distinct);
  const std::size_t usable = unallocated_count(*topology);
  if (usable < distinct.size() + 2) return fail(kIsolationLeavesTooFew);
  return {};
}

Result<std::vector<std::uint32_t>> recommend_isolation_cores(GamesContext& context, std::uint8_t physical_cores) {
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  auto profile = load_cpu_intelligence_profile(context, topology->cpu_sets);
  if (!profile) return std::unexpected(profile.error());
  if (physical_cores == 0) return fail("至少选择 1 个物理核心");
  std::optional<std::uint8_t> top;
  for (const auto& s : topology->cpu_sets) {
    if (!s.allocated) top = std::max(top.value_or(0), s.efficiency_class);
  }
  if (!top) return fail("没有可用的物理核心");

  std::map<std::uint32_t, const CpuQuality*> quality;
  for (const auto& q : profile->cores) quality.emplace(q.cpu_set_id, &q);
  // Cores in order of first appearance; a core with one unsteady CPU Set is out.
  std::vector<ScoredCore> cores;
  std::vector<CoreKey> disqualified;
  for (const auto& s : topology->cpu_sets) {
    const CoreKey key = core_of(s);
    if (std::find(disqualified.begin(), disqualified.end(), key) != disqualified.end()) continue;
    const auto found = quality.find(s.id);
    const CpuQuality* q = found == quality.end() ? nullptr : found->second;
    auto core = std::find_if(cores.begin(), cores.end(),
                             [&](const ScoredCore& c) { return c.group == key.first && c.core_index == key.second; });
    if (!steady_enough(s, q, *top, profile->historical_risk_cpu_set_ids)) {
      disqualified.push_back(key);
      if (core != cores.end()) cores.erase(core);
      continue;
    }
    const double score = q->quality_score + q->throughput_score;
    if (core == cores.end()) {
      cores.push_back({key.first, key.second, score, {s.id}});
    } else {
      core->score = std::min(core->score, score);
      core->cpu_set_ids.push_back(s.id);
    }
  }
  order_isolation_cores(cores);
  if (cores.size() < physical_cores) {
    return fail("稳定的完整性能物理核心不足 " + std::to_string(physical_cores) + " 个，请减少数量或重新校准");
  }
  std::vector<std::uint32_t> taken;
  for (std::size_t i = 0; i < physical_cores; ++i) {
    taken.insert(taken.end(), cores[i].cpu_set_ids.begin(), cores[i].cpu_set_ids.end());
  }
  sort_unique(taken);
  const auto left = std::count_if(topology->cpu_sets.begin(), topology->cpu_sets.end(),
                                  [&](const CpuSetInfo& s) { return !s.allocated && !contains(taken, s.id); });
  if (left < 2) return fail(kIsolationLeavesTooFew);
  return taken;
}

Result<GlobalCoreIsolation> load_global_core_isolation(GamesContext& context) {
  auto path = isolation_path(context);
  if (!path) return std::unexpected(path.error());
  // Only a setting that is not there reads "off": one that cannot be looked for would
  // show "off" and be saved over.
  auto present = storage::entry_present(context.platform.files, *path);
  if (!present) return fail("读取全局核心隔离规则失败: " + platform::os_error_text(present.error()));
  if (!*present) return GlobalCoreIsolation{};
  auto text = context.platform.files.read_file(*path);
  if (!text) return fail("读取全局核心隔离规则失败: " + text.error().message);
  auto setting = json::decode_text<GlobalCoreIsolation>(*text);
  if (!setting) return fail("全局核心隔离规则损坏: " + setting.error().message);
  if (setting->physical_cores == 0) return fail("全局核心隔离数量无效");
  if (setting->enabled && !setting->preferred_cpu_set_ids.empty()) {
    if (auto checked = check_isolation_against_topology(context, setting->preferred_cpu_set_ids); !checked) {
      return std::unexpected(checked.error());
    }
  }
  return std::move(*setting);
}

Result<GlobalCoreIsolation> save_global_core_isolation(GamesContext& context, GlobalCoreIsolation setting) {
  if (setting.physical_cores == 0) return fail("至少选择 1 个物理核心");
  if (setting.enabled) {
    if (!setting.preferred_cpu_set_ids.empty()) {
      if (auto checked = check_isolation_against_topology(context, setting.preferred_cpu_set_ids); !checked) {
        return std::unexpected(checked.error());
      }
    } else {
      auto recommended = recommend_isolation_cores(context, setting.physical_cores);
      if (!recommended) return std::unexpected(recommended.error());
      setting.preferred_cpu_set_ids = std::move(*recommended);
    }
  }
  auto path = isolation_path(context);
  if (!path) return std::unexpected(path.error());
  if (auto written = storage::write_json_atomic(context.writer, *path, setting); !written) {
    return std::unexpected(written.error());
  }
  return setting;
}

Result<GameIsolationPlan> resolve_game_core_isolation(GamesContext& context, const GlobalCoreIsolation& setting,
                                                      const std::vector<std::uint32_t>& game_cpu_set_ids) {
  GameIsolationPlan plan;
  if (setting.enabled) {
    if (!setting.preferred_cpu_set_ids.empty()) {
      if (auto checked = check_isolation_against_topology(context, setting.preferred_cpu_set_ids); !checked) {
        return std::unexpected(checked.error());
      }
      plan.isolation_cpu_set_ids = setting.preferred_cpu_set_ids;
    } else {
      auto recommended = recommend_isolation_cores(context, setting.physical_cores);
      if (!recommended) return std::unexpected(recommended.error());
      plan.isolation_cpu_set_ids = std::move(*recommended);
    }
    sort_unique(plan.isolation_cpu_set_ids);
  }
  plan.game_cpu_set_ids = game_cpu_set_ids;
  plan.game_cpu_set_ids.insert(plan.game_cpu_set_ids.end(), plan.isolation_cpu_set_ids.begin(),
                               plan.isolation_cpu_set_ids.end());
  sort_unique(plan.game_cpu_set_ids);
  if (plan.game_cpu_set_ids.size() < 2) return fail("游戏核心方案至少需要 2 个逻辑处理器");
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  for (const auto* ids : {&plan.game_cpu_set_ids, &plan.isolation_cpu_set_ids}) {
    for (const auto id : *ids) {
      if (!topology->has_id(id)) return fail("核心隔离方案与当前 CPU 拓扑不一致，请重新校准");
    }
  }
  if (plan.game_cpu_set_ids.size() >= topology->cpu_sets.size()) {
    return fail("核心隔离后没有为系统和后台保留处理器，请减少游戏核心规划范围");
  }
  return plan;
}

Result<std::vector<std::uint32_t>> resolve_active_game_cpu_plan(GamesContext& context,
                                                                const std::set<std::string>& game_ids) {
  auto setting = load_global_core_isolation(context);
  if (!setting) return std::unexpected(setting.error());
  std::vector<std::uint32_t> reserved;
  for (const auto& id : game_ids) {
    auto policy = load_game_policy(context, id);
    if (!policy) return fail("读取活动游戏策略失败 " + id + ": " + policy.error().message);
    if (!policy->enabled) continue;
    auto plan = resolve_game_core_isolation(context, *setting, policy->cpu_set_ids);
    if (!plan) return fail("活动游戏 " + id + " 核心方案不可用: " + plan.error().message);
    const auto& kept = plan->isolation_cpu_set_ids.empty() ? plan->game_cpu_set_ids : plan->isolation_cpu_set_ids;
    reserved.insert(reserved.end(), kept.begin(), kept.end());
  }
  sort_unique(reserved);
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  if (reserved.empty()) return fail(kNoActiveGamePlan);
  for (const auto id : reserved) {
    if (!topology->has_id(id)) return fail("已保存的游戏 CPU 方案与当前 CPU 拓扑不一致，请重新确认策略");
  }
  std::vector<std::uint32_t> background;
  for (const auto& s : topology->cpu_sets) {
    if (!s.allocated && !contains(reserved, s.id)) background.push_back(s.id);
  }
  std::sort(background.begin(), background.end());
  if (background.empty()) return fail("活动游戏策略没有为后台进程保留处理器");
  return background;
}

}  // namespace kova::games
