#include "games/runtime/hot_thread_kind.h"

#include <set>

#include "games/probes/probe_journal.h"
#include "games/probes/probe_text.h"
#include "games/probes/running_game.h"
#include "games/runtime/journal_files.h"
#include "games/runtime/kind_health.h"
#include "games/runtime/kind_state.h"
#include "games/runtime/thread_priority_journal.h"
#include "platform/priorities.h"
#include "storage/process_identity.h"

namespace kova::games::runtime {

namespace {

using probes::RuntimeWriteGuard;
using probes::system_error_text;
using probes::thread_priority_name;

constexpr int kAboveNormal = platform::priority::kThreadAboveNormal;

std::string thread_label(const ThreadInstanceKey& key) {
  return key.game_id + ":" + std::to_string(key.pid) + ":" + std::to_string(key.tid);
}

// One governor tick, restore-all or release of the kind; the caller holds
// runtime_write_lock for all of it.
class HotThreadKind {
 public:
  HotThreadKind(GamesContext& context, HotThreadKindState& state, const RuntimeWriteGuard&)
      : context_(context), state_(state) {}

  std::vector<HotThreadOutcome> maintain(const std::vector<HotThreadTarget>& targets) {
    std::set<ThreadInstanceKey> keys;
    for (const auto& target : targets) keys.insert(target.key);
    std::vector<ThreadInstanceKey> gone;
    for (const auto& [key, instance] : state_.instances) {
      if (!keys.contains(key)) gone.push_back(key);
    }
    // A failed release keeps its state and is tried again at the next tick.
    InstanceFailures released;
    for (const auto& key : gone)
      if (auto failed = release(key)) released.add(thread_label(key), *failed);
    state_.release_error = released.joined();
    std::erase_if(state_.last_errors, [&](const auto& entry) { return !keys.contains(entry.first); });

    const std::uint64_t now = unix_seconds(context_.platform.clock);
    for (const auto& target : targets) settle(target, now);
    for (const auto& target : targets) {
      if (auto found = state_.instances.find(target.key); found != state_.instances.end()) {
        health_check(found->second, now);
      }
    }
    std::vector<HotThreadOutcome> outcomes;
    outcomes.reserve(targets.size());
    for (const auto& target : targets) outcomes.push_back(outcome(target));
    return outcomes;
  }

  std::optional<std::string> restore_all() {
    std::vector<ThreadInstanceKey> keys;
    for (const auto& [key, instance] : state_.instances) keys.push_back(key);
    std::string failures;
    for (const auto& key : keys) {
      if (auto failed = release(key)) {
        if (!failures.empty()) failures += "; ";
        failures += thread_label(key) + ": " + *failed;
      }
    }
    if (failures.empty()) return std::nullopt;
    return failures;
  }

 private:
  void settle(const HotThreadTarget& target, std::uint64_t now) {
    const ThreadInstanceKey& key = target.key;
    if (auto found = state_.instances.find(key); found != state_.instances.end()) {
      HotThreadInstanceState& instance = found->second;
      if (instance.applied_by_tool && instance.journal_path && instance.rewrite_due > 0 && instance.rewrite_due <= now) {
        rewrite(instance, now);
      }
      if (instance.policy_revision == target.policy_revision) return;
      // A new revision: the original goes back, then the thread is raised afresh.
      if (auto failed = release(key)) {
        state_.last_errors[key] = *failed;
        return;
      }
      state_.last_errors.erase(key);
    } else if (state_.last_errors.contains(key)) {
      return;
    }
    auto made = first_apply(target);
    if (made) state_.instances.insert_or_assign(key, std::move(*made));
    else state_.last_errors[key] = made.error().message;
  }

  Result<HotThreadInstanceState> first_apply(const HotThreadTarget& target) {
    platform::Platform& p = context_.platform;
    const ThreadInstanceKey& key = target.key;
    auto found = probes::find_running_game_process(context_, key.game_id);
    if (!found) return std::unexpected(found.error());
    if (found->pid != key.pid || found->creation_time != key.process_creation_time) {
      return fail("游戏会话已变化，拒绝应用线程优先级");
    }
    auto opened = open_checked_thread(p, key);
    if (!opened) return std::unexpected(opened.error());
    const int current = opened->priority;
    if (current > kAboveNormal) return fail("候选线程当前优先级高于 AboveNormal，拒绝覆盖");

    HotThreadInstanceState instance;
    instance.key = key;
    instance.image_path = found->image_path;
    instance.policy_revision = target.policy_revision;
    instance.original = current;
    instance.current = current;
    if (current == kAboveNormal) {
      instance.phase = phase::kAlreadyTarget;
      instance.stable = true;
      instance.last_check = unix_seconds(p.clock);
      return instance;
    }

    auto path = thread_priority_journal_path(p.environment, key);
    if (!path) return std::unexpected(path.error());
    const ThreadPriorityJournal journal{1, key, found->image_path, current, kAboveNormal, unix_seconds(p.clock)};
    if (auto written = write_thread_priority_journal(context_.writer, *path, journal); !written) {
      return std::unexpected(written.error());
    }
    const platform::ThreadHandle handle = opened->thread.handle();
    std::string failure;
    if (auto set = p.priorities.set_thread_priority(handle, kAboveNormal); !set) {
      failure = system_error_text(set.error());
    } else if (auto after = probes::get_thread_priority_checked(p.priorities, handle); !after) {
      failure = after.error().message;
    } else if (*after != kAboveNormal) {
      failure = "线程 AboveNormal 写入后回读不一致";
    }
    if (!failure.empty()) return fail(roll_back(handle, failure, *path, current));

    const std::uint64_t now = unix_seconds(p.clock);
    instance.phase = phase::kApplied;
    instance.current = kAboveNormal;
    instance.applied_by_tool = true;
    instance.journal_path = *path;
    instance.window = new_write_attempt_window(now);
    instance.last_check = now;
    context_.state.timeline.record_policy_write(p.timing, "游戏热点线程优先级写入");
    return instance;
  }

  // Straight back on the handle already open, without the checks of a restore: the
  // text that goes on record.
  std::string roll_back(platform::ThreadHandle handle, const std::string& failure, const std::string& path,
                        int original) {
    platform::Platform& p = context_.platform;
    const bool restored = [&] {
      if (!p.priorities.set_thread_priority(handle, original)) return false;
      auto after = probes::get_thread_priority_checked(p.priorities, handle);
      return after && *after == original;
    }();
    // The journal stays for the next start-up recovery.
    if (!restored) return failure + "; 自动恢复失败，已保留事务日志";
    if (auto kept = remove_file_if_present(p, path)) return *kept;
    return failure;
  }

  void rewrite(HotThreadInstanceState& instance, std::uint64_t now) {
    platform::Platform& p = context_.platform;
    auto failure = [&]() -> std::optional<std::string> {
      auto opened = open_checked_thread(p, instance.key);
      if (!opened) return opened.error().message;
      if (opened->priority == kAboveNormal) return std::nullopt;
      const platform::ThreadHandle handle = opened->thread.handle();
      if (auto set = p.priorities.set_thread_priority(handle, kAboveNormal); !set) {
        return system_error_text(set.error());
      }
      auto after = probes::get_thread_priority_checked(p.priorities, handle);
      if (!after) return after.error().message;
      if (*after != kAboveNormal) return std::string("线程 AboveNormal 重申后回读不一致");
      return std::nullopt;
    }();
    // Every attempt counts against the limit, whether it landed or not.
    record_reassert_write(instance.window, now);
    instance.window.drift_since.reset();
    instance.rewrite_due = 0;
    if (failure) {
      instance.phase = phase::kExternalOwner;
      instance.detail = "线程目标被外部改写，已限频重申: " + *failure;
      return;
    }
    instance.current = kAboveNormal;
    instance.phase = phase::kApplied;
    instance.detail.reset();
    context_.state.timeline.record_policy_write(p.timing, "游戏热点线程优先级重申");
  }

  void health_check(HotThreadInstanceState& instance, std::uint64_t now) {
    if (!take_health_check(instance, now)) return;
    auto opened = open_checked_thread(context_.platform, instance.key);
    if (!opened) {
      instance.phase = phase::kDegraded;
      instance.detail = opened.error().message;
      return;
    }
    judge_health_read(instance, opened->priority, now);
  }

  std::optional<std::string> release(const ThreadInstanceKey& key) {
    auto found = state_.instances.find(key);
    if (found == state_.instances.end()) return std::nullopt;
    const HotThreadInstanceState& instance = found->second;
    platform::Platform& p = context_.platform;
    // An empty list from a failed snapshot is no proof that the game has gone.
    auto in_snapshot = process_is_listed(p.processes, key.pid);
    if (!in_snapshot) return in_snapshot.error().message;
    const bool running = *in_snapshot;
    if (!running || !probes::thread_id_present(p.processes, key.tid)) {
      if (instance.journal_path) {
        if (auto failed = remove_file_if_present(p, *instance.journal_path)) return failed;
      }
    } else if (instance.applied_by_tool) {
      if (!instance.journal_path) return std::string("线程优先级缺少恢复日志");
      const ThreadPriorityJournal journal{1,
                                          key,
                                          instance.image_path,
                                          instance.original,
                                          instance.target,
                                          unix_seconds(p.clock)};
      if (auto failed = restore_thread_priority_from_journal(context_, *instance.journal_path, journal)) return failed;
    }
    // A thread the tool did not write is simply forgotten: nothing of it is the tool's.
    state_.instances.erase(found);
    return std::nullopt;
  }

  HotThreadOutcome outcome(const HotThreadTarget& target) const {
    HotThreadOutcome out;
    out.game_id = target.key.game_id;
    out.creation_time = target.key.process_creation_time;
    out.pid = target.key.pid;
    out.tid = target.key.tid;
    if (auto found = state_.instances.find(target.key); found != state_.instances.end()) {
      const HotThreadInstanceState& instance = found->second;
      out.phase = instance.phase;
      out.target = thread_priority_name(instance.target);
      out.current = thread_priority_name(instance.current);
      out.original = thread_priority_name(instance.original);
      out.error = instance.detail;
      out.applied_by_tool = instance.applied_by_tool;
      return out;
    }
    out.phase = phase::kDegraded;
    out.target = thread_priority_name(kAboveNormal);
    if (auto error = state_.last_errors.find(target.key); error != state_.last_errors.end()) out.error = error->second;
    else out.error = state_.recovery_error;
    return out;
  }

  GamesContext& context_;
  HotThreadKindState& state_;
};

}  // namespace

std::vector<HotThreadOutcome> maintain_hot_thread_priority(GamesContext& context, HotThreadKindState& state,
                                                           const std::vector<HotThreadTarget>& targets) {
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  return HotThreadKind(context, state, held).maintain(targets);
}

std::optional<std::string> restore_hot_thread_priority(GamesContext& context, HotThreadKindState& state) {
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  return HotThreadKind(context, state, held).restore_all();
}

HotThreadKindState recover_thread_priority_journal(GamesContext& context) {
  HotThreadKindState state;
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  state.recovery_error = replay_thread_priority_journals(context);
  return state;
}

}  // namespace kova::games::runtime
