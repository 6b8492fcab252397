#include "games/background/background_commands.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "games/background/background_isolation.h"
#include "games/background/background_runtime.h"
#include "games/games_context.h"
#include "games/governor/background_rules.h"
#include "games/governor/background_selection.h"
#include "games/governor/background_set_helpers.h"
#include "games/governor/governor_history.h"
#include "games/governor/process_names.h"
#include "games/memory/background_priority_journal.h"
#include "storage/process_identity.h"

namespace kova::games::background {
namespace {

using governor::BackgroundRule;
using governor::BackgroundRules;
using governor::NameSet;
using governor::normalize_rule_name;

// Pids 0 to 4 are the idle process and the kernel's own.
constexpr std::uint32_t kLastSystemPid = 4;

const char* action_of(const governor::BackgroundSelection& selection, const std::string& name) {
  if (selection.selected.contains(name)) return governor::kActionIsolateOnly;
  if (selection.excluded.contains(name)) return governor::kActionExcluded;
  return "default";
}

// Names trimmed and lower-cased, actions known, nothing protected, sorted, no repeats.
Result<std::vector<BackgroundRule>> checked_rules(GamesContext& context,
                                                  std::vector<BackgroundRule> rules) {
  const NameSet game_names = governor::load_background_game_names(context);
  for (BackgroundRule& rule : rules) {
    rule.process_name = normalize_rule_name(rule.process_name);
    if (rule.action != governor::kActionExcluded && rule.action != governor::kActionIsolateOnly)
      return fail("不支持的后台规则动作: " + rule.action);
    if (governor::is_protected_background_process(context, rule.process_name, game_names))
      return fail("不允许管理系统、反作弊或游戏进程: " + rule.process_name);
  }
  std::ranges::stable_sort(rules, {}, &BackgroundRule::process_name);
  auto repeat = std::ranges::adjacent_find(rules, {}, &BackgroundRule::process_name);
  if (repeat != rules.end()) return fail("后台规则包含重复进程名: " + repeat->process_name);
  return rules;
}

// The previous document comes back; without one the legacy list counts again.
Result<void> roll_back(GamesContext& context, const std::optional<BackgroundRules>& former) {
  return former ? governor::save_background_rules(context, *former)
                : governor::delete_background_rules(context);
}

}  // namespace

Result<BackgroundSelectionView> background_list(
    GamesContext& context, const std::vector<storage::ProcessListEntry>& processes) {
  auto selection = governor::load_background_selection(context);
  if (!selection) return std::unexpected(selection.error());
  const NameSet game_names = governor::load_background_game_names(context);
  std::map<std::string, std::uint64_t> counts;
  for (const storage::ProcessListEntry& process : processes) {
    if (process.pid <= kLastSystemPid) continue;
    if (governor::is_protected_background_process(context, process.exe_name, game_names)) continue;
    ++counts[normalize_rule_name(process.exe_name)];
  }
  for (const std::string& name : selection->selected) counts.try_emplace(name, 0);
  for (const std::string& name : selection->excluded) counts.try_emplace(name, 0);

  BackgroundSelectionView view{
      1, selection->revision, selection->auto_manage_enabled, selection->migration_pending, {}};
  for (const auto& [name, count] : counts) {
    const char* action = action_of(*selection, name);
    const bool selected = selection->selected.contains(name);
    view.candidates.push_back({name, count, action, selection->migration_pending && selected});
  }
  return view;
}

Result<BackgroundRules> background_selection_save(GamesContext& context, bool auto_manage_enabled,
                                                  std::vector<BackgroundRule> rules) {
  BackgroundIsolationShared& shared = context.state.background;
  BackgroundOperationGuard operation(shared.operation_lock);
  if (shared.app_exiting.load()) return fail(kRulesRefusedWhileExiting);
  auto checked = checked_rules(context, std::move(rules));
  if (!checked) return std::unexpected(checked.error());
  auto former = governor::load_background_rules(context);
  if (!former) return std::unexpected(former.error());
  auto selection = governor::load_background_selection(context);
  if (!selection) return std::unexpected(selection.error());

  NameSet next_selected, deselected;
  for (const BackgroundRule& rule : *checked)
    if (rule.action == governor::kActionIsolateOnly) next_selected.insert(rule.process_name);
  governor::collect_deselected_names(selection->selected, next_selected, deselected);
  const std::set<std::string> removed(deselected.begin(), deselected.end());
  // An empty set would give back every lowered memory priority, not none.
  if (!removed.empty()) {
    if (auto restored = memory::restore_background_memory_priorities(context, removed); !restored)
      return fail("恢复后台内存策略失败: " + restored.error().message);
  }

  const BackgroundRules next{1, *former ? (*former)->revision + 1 : 1, auto_manage_enabled,
                             std::move(*checked), unix_seconds(context.platform.clock)};
  if (auto saved = governor::save_background_rules(context, next); !saved)
    return std::unexpected(saved.error());
  if (!removed.empty()) {
    if (auto restored = restore_background_snapshots(context, removed); !restored) {
      if (auto undone = roll_back(context, *former); !undone)
        return std::unexpected(undone.error());
      return std::unexpected(restored.error());
    }
  }
  if (auto archived = governor::archive_legacy_background_list(context); !archived)
    std::fprintf(stderr, "旧后台名单已迁移但归档失败，将保留原文件: %s\n",
                 archived.error().message.c_str());
  shared.rules_generation.fetch_add(1);
  context.state.cpu_plan_generation.fetch_add(1);

  std::lock_guard state_hold(shared.state_lock);
  BackgroundRuntimeState& s = shared.state;
  std::erase_if(s.isolated, [&](const auto& item) { return removed.contains(item.second); });
  governor::InstanceKeySet still_isolated;
  governor::collect_isolated_process_keys(s.isolated, still_isolated);
  std::erase_if(s.auto_applied,
                [&](const ProcessInstanceKey& key) { return !still_isolated.contains(key); });
  return next;
}

Result<void> background_history_clear(GamesContext& context) {
  BackgroundIsolationShared& shared = context.state.background;
  BackgroundOperationGuard operation(shared.operation_lock);
  if (auto saved =
          governor::save_background_history(context, 0, context.platform.clock.unix_ms_or_zero());
      !saved)
    return saved;
  std::lock_guard state_hold(shared.state_lock);
  shared.state.history_loaded = true;
  shared.state.history_events = 0;
  shared.state.history_error.reset();
  return {};
}

Result<void> restore_all_background_isolation(GamesContext& context) {
  BackgroundIsolationShared& shared = context.state.background;
  BackgroundOperationGuard operation(shared.operation_lock);
  if (auto restored = restore_background_snapshots(context, {}); !restored) return restored;
  std::lock_guard state_hold(shared.state_lock);
  BackgroundRuntimeState& s = shared.state;
  s.last_game_instances.reset();
  s.isolated.clear();
  s.auto_applied.clear();
  s.failed_candidates.clear();
  s.restore_pending = false;
  return {};
}

void raise_background_stop(GamesContext& context) { context.state.background.app_exiting = true; }

void lower_background_stop(GamesContext& context) { context.state.background.app_exiting = false; }

void wait_for_background_lock(GamesContext& context) {
  std::lock_guard pass(context.state.background.operation_lock);
}

}  // namespace kova::games::background
