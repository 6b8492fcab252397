#include "games/background/isolation_step.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "games/background/background_isolation.h"
#include "games/core_isolation/global_core_isolation.h"
#include "games/games_context.h"
#include "games/governor/background_selection.h"
#include "games/governor/governor_history.h"
#include "games/governor/process_names.h"
#include "storage/process_identity.h"

namespace kova::games::background {
namespace {

using governor::NameSet;
using governor::normalize_rule_name;
using storage::ProcessListEntry;

constexpr const char* kHistoryReadFailed = "历史调优统计读取失败: ";
constexpr const char* kHistoryWriteFailed = "历史调优统计保存失败: ";
constexpr const char* kSkippedProtectedSelection = "已跳过后来变为系统、反作弊或游戏进程的选择";
constexpr const char* kNoPlan = "请先保存游戏 CPU 核心方案";
constexpr const char* kRestoreBlocksWrites = "后台策略恢复未完成，已阻止新写入: ";
constexpr std::uint64_t kHealthCheckSeconds = 29;  // checked once more than this has passed

std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

BackgroundSnapshotKey snapshot_key(const ProcessInstanceKey& key) {
  return {key.creation_time, key.pid};
}

std::string instance_label(const std::string& name, std::uint32_t pid) {
  return name + "(" + std::to_string(pid) + "): ";
}

const ProcessListEntry* find_listed(const std::vector<ProcessListEntry>& processes,
                                    std::uint32_t pid, const std::string& normalized_name) {
  auto it = std::ranges::find_if(processes, [&](const ProcessListEntry& e) {
    return e.pid == pid && normalize_rule_name(e.exe_name) == normalized_name;
  });
  return it == processes.end() ? nullptr : &*it;
}

std::string history_error_text(const BackgroundRuntimeState& s) {
  return (s.history_error_from_write ? kHistoryWriteFailed : kHistoryReadFailed) + *s.history_error;
}

void load_history_once(GamesContext& context, BackgroundRuntimeState& s) {
  if (s.history_loaded) return;
  auto count = governor::read_background_history(context);
  if (count) {
    s.history_events = *count;
    s.history_error.reset();
  } else {
    s.history_error = count.error().message;
    s.history_error_from_write = false;
  }
  s.history_loaded = true;
}

void clear_selection(BackgroundRuntimeState& s) {
  s.selected.clear();
  s.excluded.clear();
  s.selected_count = s.excluded_count = s.revision = 0;
  s.auto_manage_enabled = s.migration_pending = false;
}

// The selection, the names it may still manage and the plan, read again.
void reload(GamesContext& context, BackgroundRuntimeState& s, const std::set<GameInstance>& games) {
  const NameSet game_names = governor::load_background_game_names(context);
  auto selection = governor::load_background_selection(context);
  if (!selection) {
    clear_selection(s);
    s.plan_error = selection.error().message;
  } else {
    s.selected.clear();
    for (const std::string& name : selection->selected)
      if (!governor::is_protected_background_process(context, name, game_names))
        s.selected.insert(name);
    s.excluded = selection->excluded;
    s.selected_count = selection->selected_count;
    s.excluded_count = selection->excluded_count;
    s.revision = selection->revision;
    s.auto_manage_enabled = selection->auto_manage_enabled;
    s.migration_pending = selection->migration_pending;
    s.plan_error.reset();
  }
  s.plan.clear();
  if (!games.empty() && (!s.selected.empty() || s.auto_manage_enabled) && !s.plan_error) {
    std::set<std::string> game_ids;
    for (const GameInstance& game : games) game_ids.insert(game.game_id);
    auto plan = resolve_active_game_cpu_plan(context, game_ids);
    if (plan) {
      s.plan = std::move(*plan);
    } else {
      s.plan_error = plan.error().message;
    }
  }
  s.last_game_instances = games;
}

const char* management_mode(const BackgroundRuntimeState& s) {
  if (s.migration_pending) return "legacy_compat";
  return s.auto_manage_enabled ? "smart" : "explicit_rules";
}

void show_counters(BackgroundStatus& status, const BackgroundRuntimeState& s) {
  status.history_tuning_events = s.history_events;
  status.last_tuning_unix_ms = s.last_tuning_unix_ms;
  status.auto_write_events = s.auto_write_events;
  status.last_auto_write_unix_ms = s.last_auto_write_unix_ms;
}

BackgroundStatus start_status(const BackgroundRuntimeState& s, bool game_active,
                              const governor::InventoryClassification& classified) {
  BackgroundStatus status;
  status.game_active = game_active;
  status.selected_processes = s.selected_count;
  status.excluded_processes = s.excluded_count;
  status.auto_manage_enabled = s.auto_manage_enabled;
  status.auto_candidate_instances = classified.candidates.size();
  status.auto_rejected_instances = classified.ineligible_count;
  show_counters(status, s);
  status.management_mode = management_mode(s);
  status.migration_pending = s.migration_pending;
  status.rules_revision = s.revision;
  if (s.history_error) status.errors.push_back(history_error_text(s));
  if (s.selected.size() < s.selected_count) status.errors.emplace_back(kSkippedProtectedSelection);
  return status;
}

// Every snapshot restored: nothing of this run stays isolated.
Result<void> restore_everything(GamesContext& context, BackgroundRuntimeState& s) {
  auto restored = restore_background_snapshots(context, {});
  if (!restored) {
    s.restore_pending = true;
    return restored;
  }
  s.isolated.clear();
  s.auto_applied.clear();
  s.restore_pending = false;
  return {};
}

void forget(BackgroundRuntimeState& s, const ProcessInstanceKey& key) {
  s.isolated.erase(key);
  s.auto_applied.erase(key);
}

struct TickView {
  const std::vector<ProcessListEntry>& processes;
  const NameSet& game_names;
  bool plan_changed = false;
  std::optional<std::uint32_t> foreground_pid;
};

bool still_qualifies(GamesContext& context, const BackgroundRuntimeState& s, const TickView& tick,
                     const ProcessInstanceKey& key, const std::string& name,
                     std::uint64_t created) {
  if (tick.plan_changed || created != key.creation_time || s.plan.empty()) return false;
  if (governor::is_protected_background_process(context, name, tick.game_names)) return false;
  if (s.excluded.contains(name)) return false;
  if (s.selected.contains(name)) return true;
  return s.auto_manage_enabled && s.auto_applied.contains(key) &&
         !governor::is_protected_process_name(name) && tick.foreground_pid != key.pid;
}

// Restores every isolated instance that is gone or no longer qualifies.
void keep_or_restore(GamesContext& context, BackgroundRuntimeState& s, const TickView& tick,
                     BackgroundStatus& status) {
  std::vector<std::pair<ProcessInstanceKey, std::string>> isolated(s.isolated.begin(),
                                                                   s.isolated.end());
  for (const auto& [key, name] : isolated) {
    bool keep = false;
    if (find_listed(tick.processes, key.pid, name)) {
      auto created = storage::process_creation_time(context.platform.processes, key.pid);
      keep = created && still_qualifies(context, s, tick, key, name, *created);
    }
    if (keep) continue;
    auto restored = restore_background_snapshot(context, snapshot_key(key), name, tick.processes);
    if (restored) {
      forget(s, key);
    } else {
      s.restore_pending = true;
      status.errors.push_back(instance_label(name, key.pid) +
                              "恢复失败: " + restored.error().message);
    }
  }
}

void check_health(GamesContext& context, BackgroundRuntimeState& s, const TickView& tick,
                  std::uint64_t now_s, BackgroundStatus& status) {
  if (s.health_checked &&
      (now_s < s.last_health_check || now_s - s.last_health_check <= kHealthCheckSeconds))
    return;
  s.health_checked = true;
  s.last_health_check = now_s;
  std::vector<std::pair<ProcessInstanceKey, std::string>> isolated(s.isolated.begin(),
                                                                   s.isolated.end());
  for (const auto& [key, name] : isolated) {
    const ProcessListEntry* entry = find_listed(tick.processes, key.pid, name);
    if (!entry) {
      delete_background_snapshot(context, snapshot_key(key));
      forget(s, key);
      continue;
    }
    auto checked = check_background_isolation(context, *entry, snapshot_key(key));
    if (checked) continue;
    status.errors.push_back(instance_label(name, key.pid) + checked.error().message);
    if (checked.error().message == kPidReused) {
      delete_background_snapshot(context, snapshot_key(key));
      forget(s, key);
    } else {
      s.restore_pending = true;
    }
  }
}

void count_write(GamesContext& context, BackgroundRuntimeState& s, BackgroundStatus& status) {
  context.state.timeline.record_policy_write(context.platform.timing, kBackgroundWriteKind);
  s.history_events = saturating_increment(s.history_events);
  s.last_tuning_unix_ms = context.platform.clock.unix_ms_or_zero();
  auto saved = governor::save_background_history(context, s.history_events, s.last_tuning_unix_ms);
  if (saved) {
    s.history_error.reset();
  } else {
    s.history_error = saved.error().message;
    s.history_error_from_write = true;
    status.errors.push_back(kHistoryWriteFailed + saved.error().message);
  }
}

// One walk over the process list: counts what is isolated, isolates every selected
// process and at most one automatic candidate; stops at the first failure.
void isolate_new(GamesContext& context, BackgroundRuntimeState& s, const TickView& tick,
                 const std::vector<governor::ObservedProcess>& candidates, std::uint64_t now_ms,
                 BackgroundStatus& status) {
  bool candidate_attempted = false;
  for (const ProcessListEntry& entry : tick.processes) {
    const std::string name = normalize_rule_name(entry.exe_name);
    auto isolated = std::ranges::find_if(s.isolated, [&](const auto& item) {
      return item.first.pid == entry.pid && item.second == name;
    });
    if (isolated != s.isolated.end()) {
      ++status.active_instances;
      ++status.applied_instances;
      if (s.auto_applied.contains(isolated->first)) ++status.auto_applied_instances;
      continue;
    }
    auto candidate = std::ranges::find_if(candidates, [&](const governor::ObservedProcess& c) {
      return c.pid == entry.pid && c.name == name;
    });
    const bool is_candidate = candidate != candidates.end();
    if (!is_candidate && !s.selected.contains(name)) continue;
    ++status.active_instances;
    if (is_candidate) {
      if (candidate_attempted) continue;
      candidate_attempted = true;
    }
    auto applied = apply_background_hard_isolation(
        context, entry, s.plan,
        is_candidate ? std::optional(candidate->creation_time) : std::nullopt);
    if (!applied) {
      if (is_candidate) s.failed_candidates.insert({candidate->creation_time, candidate->pid});
      s.restore_pending = true;
      status.errors.push_back(instance_label(entry.exe_name, entry.pid) + applied.error().message);
      return;
    }
    const ProcessInstanceKey key{applied->key.creation_time, applied->key.pid};
    if (is_candidate) {
      s.auto_applied.insert(key);
      ++status.auto_applied_instances;
      if (applied->changed) {
        s.auto_write_events = saturating_increment(s.auto_write_events);
        s.last_auto_write_unix_ms = now_ms;
      }
    }
    if (applied->changed) count_write(context, s, status);
    show_counters(status, s);
    s.isolated[key] = name;
    ++status.applied_instances;
  }
}

}  // namespace

BackgroundStatus apply_background_isolation(GamesContext& context,
                                            const IsolationTickInputs& inputs) {
  return apply_background_isolation(context, inputs,
                                    governor::platform_classification_sources(context.platform));
}

BackgroundStatus apply_background_isolation(GamesContext& context,
                                            const IsolationTickInputs& inputs,
                                            const governor::ClassificationSources& sources) {
  BackgroundIsolationShared& shared = context.state.background;
  BackgroundOperationGuard operation(shared.operation_lock);
  if (shared.app_exiting.load()) return {};
  std::lock_guard state_hold(shared.state_lock);
  BackgroundRuntimeState& s = shared.state;

  const bool game_active = !inputs.games.empty();
  const bool instances_changed = !s.last_game_instances || *s.last_game_instances != inputs.games;
  const std::uint64_t rules_generation = shared.rules_generation.load();
  const std::uint64_t plan_generation = context.state.cpu_plan_generation.load();
  const bool rules_changed =
      rules_generation != s.rules_generation_seen || plan_generation != s.cpu_plan_generation_seen;
  load_history_once(context, s);
  if (instances_changed) s.failed_candidates.clear();
  const std::vector<std::uint32_t> plan_before = s.plan;
  if (instances_changed || rules_changed) {
    reload(context, s, inputs.games);
    s.rules_generation_seen = rules_generation;
    s.cpu_plan_generation_seen = plan_generation;
  }
  const NameSet game_names = governor::load_background_game_names(context);
  const TickView tick{inputs.processes, game_names, s.plan != plan_before,
                      storage::interactive_process_ids(context.platform.windows).foreground_pid};

  governor::InventoryClassification classified;
  if (s.auto_manage_enabled && game_active) {
    const NameSet excluded = s.excluded;
    classified = governor::classify_process_inventory(
        s.eligibility,
        {s.failed_candidates, inputs.processes, inputs.observed, excluded, game_names}, sources);
  }
  BackgroundStatus status = start_status(s, game_active, classified);

  if (!game_active) {
    if (s.restore_pending || instances_changed || !s.isolated.empty())
      if (auto restored = restore_everything(context, s); !restored)
        status.errors.push_back(restored.error().message);
    return status;
  }
  if (s.restore_pending) {
    if (auto restored = restore_everything(context, s); !restored) {
      status.errors.push_back(kRestoreBlocksWrites + restored.error().message);
      return status;
    }
  }
  keep_or_restore(context, s, tick, status);
  if (s.restore_pending ||
      (s.selected.empty() && classified.candidates.empty() && s.isolated.empty()))
    return status;
  if (s.plan.empty()) {
    status.errors.push_back(s.plan_error.value_or(kNoPlan));
    return status;
  }
  const std::uint64_t now_s = unix_seconds(context.platform.clock);
  const std::uint64_t now_ms = now_s > std::numeric_limits<std::uint64_t>::max() / 1000
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : now_s * 1000;
  check_health(context, s, tick, now_s, status);
  if (!s.restore_pending) isolate_new(context, s, tick, classified.candidates, now_ms, status);
  return status;
}

}  // namespace kova::games::background
