/*
 * Keeps requested games on their CPU plans over repeated maintain calls, and gives the original
 * placement back when a request ends or its plan changes. One maintain call restores the instances
 * no longer asked for, applies new plans or rewrites drifted ones, reads placements back and then
 * builds an outcome per request. The state passed in carries everything between calls, so a drift
 * confirmed by one call is rewritten by a later one. A recovery error in that state stops new
 * applies and rewrites for every game until restore_all succeeds. The entry points hold
 * runtime_write_lock for the whole cycle.
 */
#include "games/runtime/cpu_schedule_kind.h"

#include <set>

#include "games/probes/cpu_plan_calls.h"
#include "games/probes/probe_journal.h"
#include "games/probes/running_game.h"
#include "games/runtime/journal_files.h"
#include "games/runtime/kind_state.h"
#include "storage/process_identity.h"

namespace kova::games::runtime {

namespace {

using probes::RuntimeWriteGuard;

constexpr const char* kRecoveryFailed = "recovery_failed";
// An instance last seen at its target is read again after 30 seconds, one just written or not yet
// confirmed after 5.
constexpr std::uint64_t kStableCheckSeconds = 30;
constexpr std::uint64_t kCheckSeconds = 5;

// A clock that stepped back gives age 0 instead of a huge unsigned number: now 100 and then 70
// give 30, now 70 and then 100 give 0.
std::uint64_t check_age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// The system reuses pids, so the creation time must match as well.
bool same_instance(const probes::RunningGameTarget& found, const PriorityInstanceKey& key) {
  return found.pid == key.pid && found.creation_time == key.creation_time;
}

struct Placement {
  std::vector<std::uint32_t> ids;
  std::uint64_t mask = 0;
};

// The cycle of one CPU plan kind: the caller holds runtime_write_lock for all of it.
class CpuScheduleKind {
 public:
  // The unnamed guard is not used; requiring it makes a caller show that it holds the lock.
  CpuScheduleKind(GamesContext& context, CpuScheduleKindState& state, const RuntimeWriteGuard&)
      : context_(context), state_(state) {}

  std::vector<CpuScheduleOutcome> maintain(const std::vector<CpuScheduleRequest>& requests) {
    std::set<PriorityInstanceKey> keys;
    for (const auto& request : requests) keys.insert(request.key());
    // The keys are collected first because restore_instance erases from the map this loop walks.
    std::vector<PriorityInstanceKey> gone;
    for (const auto& [key, instance] : state_.instances) {
      if (!keys.contains(key)) gone.push_back(key);
    }
    // A failed restore keeps its state and is tried again at the next tick.
    InstanceFailures released;
    for (const auto& key : gone) {
      if (auto failed = restore_instance(key)) {
        // This blocks more than the failed instance: settle refuses new applies and rewrites for
        // every request while the error stands.
        state_.recovery_error = *failed;
        released.add(key, *failed);
      }
    }
    state_.release_error = released.joined();
    // An instance no longer requested loses its stored error, so it gets a fresh first apply if it
    // is requested again.
    std::erase_if(state_.last_errors, [&](const auto& entry) { return !keys.contains(entry.first); });

    const std::uint64_t now = unix_seconds(context_.platform.clock);
    // Settling runs before the health checks, so a rewrite that a check schedules waits for a
    // later call. An instance applied in this call has last_check equal to now and is not read
    // again at once.
    for (const auto& request : requests) settle(request, now);
    for (const auto& request : requests) {
      if (auto found = state_.instances.find(request.key()); found != state_.instances.end()) {
        health_check(found->first, found->second, now);
      }
    }
    std::vector<CpuScheduleOutcome> outcomes;
    outcomes.reserve(requests.size());
    for (const auto& request : requests) outcomes.push_back(outcome(request));
    return outcomes;
  }

  std::optional<std::string> restore_all() {
    // The keys are copied because each successful restore erases its map entry.
    std::vector<PriorityInstanceKey> keys;
    for (const auto& [key, instance] : state_.instances) keys.push_back(key);
    std::string failures;
    for (const auto& key : keys) {
      if (auto failed = restore_instance(key)) {
        if (!failures.empty()) failures += "; ";
        failures += key.game_id + "(" + std::to_string(key.pid) + "): " + *failed;
      }
    }
    if (failures.empty()) {
      // The folder is walked only once every tracked instance is back.
      if (auto walked = recover_cpu_schedule_dir(context_)) failures = *walked;
    }
    if (!failures.empty()) {
      state_.recovery_error = failures;
      return failures;
    }
    // Clearing both lets instances that were refused or had failed be applied again by the next
    // maintain call.
    state_.recovery_error.reset();
    state_.last_errors.clear();
    return std::nullopt;
  }

 private:
  void settle(const CpuScheduleRequest& request, std::uint64_t now) {
    const PriorityInstanceKey key = request.key();
    // A changed plan is undone before the new one is applied. Otherwise first_apply would read the
    // old target and journal it as the game's original placement.
    if (auto found = state_.instances.find(key); found != state_.instances.end() && plan_changed(found->second, request)) {
      if (auto failed = restore_instance(key)) {
        state_.recovery_error = *failed;
        state_.last_errors[key] = *failed;
        return;
      }
      // With the error gone and the instance erased, the code below goes on to first_apply in the
      // same call.
      state_.last_errors.erase(key);
    }
    // Looked up again because the restore above may have erased the entry.
    if (auto found = state_.instances.find(key); found != state_.instances.end()) {
      CpuScheduleInstanceState& instance = found->second;
      // A reassert_due of 0 means no rewrite is scheduled; other values are the second from which
      // it may run.
      if (!state_.recovery_error && instance.applied_by_tool && instance.reassert_due >= 1 &&
          instance.reassert_due <= now) {
        reassert(key, instance, now);
      }
      return;
    }
    // A refused or failed first apply is not tried again for the same instance.
    if (state_.last_errors.contains(key)) return;
    if (state_.recovery_error) {
      // The refusal is stored for this instance, so it stays refused until restore_all clears the
      // errors or the request goes away.
      state_.last_errors[key] = "CPU 调度存在未完成恢复，已阻止新写入: " + *state_.recovery_error;
      return;
    }
    auto made = first_apply(request, now);
    if (made) state_.instances.insert_or_assign(key, std::move(*made));
    else state_.last_errors[key] = made.error().message;
  }

  static bool plan_changed(const CpuScheduleInstanceState& instance, const CpuScheduleRequest& request) {
    // A new policy revision counts as a change even when the mode and the ids are the same.
    return instance.policy_revision != request.policy_revision || instance.plan.mode != request.mode ||
           instance.plan.target_cpu_sets != request.cpu_set_ids;
  }

  Result<Placement> read_placement(platform::ProcessHandle process) {
    auto ids = probes::get_process_default_cpu_sets_checked(context_.platform.cpu_sets, process);
    if (!ids) return std::unexpected(ids.error());
    auto masks = probes::get_process_affinity_checked(context_.platform.cpu_sets, process);
    if (!masks) return std::unexpected(masks.error());
    return Placement{std::move(*ids), masks->process};
  }

  // The instance found running, opened and checked to be the one of the key.
  Result<probes::LimitedProcess> open_instance(const PriorityInstanceKey& key, const char* changed,
                                               std::string* image_path = nullptr) {
    platform::Platform& p = context_.platform;
    auto found = probes::find_running_game_process(context_, key.game_id);
    if (!found) return std::unexpected(found.error());
    if (!same_instance(*found, key)) return fail(changed);
    auto process = probes::open_process_limited_set(p.processes, found->pid);
    if (!process) return std::unexpected(process.error());
    // The path is checked through the open handle, because the pid could have passed to another
    // process between the search and the open.
    if (auto same = probes::verify_process_image_path(p, process->handle(), *found); !same) {
      return std::unexpected(same.error());
    }
    if (image_path != nullptr) *image_path = found->image_path;
    return process;
  }

  // The order matters: the current placement is read before anything is written, the journal
  // reaches the disk before the process changes, and the instance is returned for tracking only
  // after the target was read back.
  Result<CpuScheduleInstanceState> first_apply(const CpuScheduleRequest& request, std::uint64_t now) {
    std::string image_path;
    auto process = open_instance(request.key(), "运行中游戏实例已变化，拒绝应用 CPU 核心规划", &image_path);
    if (!process) return std::unexpected(process.error());
    auto placement = read_placement(process->handle());
    if (!placement) return std::unexpected(placement.error());
    auto target = derive_cpu_schedule_target(context_, request.mode, request.cpu_set_ids);
    if (!target) return std::unexpected(target.error());

    CpuScheduleInstanceState instance;
    // The values fill CpuScheduleJournal by position, so they must follow its field order; the
    // leading 1 is the schema version that recovery accepts.
    instance.plan = {1,
                     request.key(),
                     image_path,
                     request.mode,
                     placement->ids,
                     placement->mask,
                     target->cpu_sets,
                     target->affinity,
                     now};
    instance.policy_revision = request.policy_revision;
    instance.last_check = now;
    // The game already stands where the plan wants it, so nothing is written, no journal is made,
    // and a later release has nothing to put back.
    if (at_cpu_schedule_target(instance.plan, placement->ids, placement->mask)) {
      instance.phase = phase::kAlreadyTarget;
      instance.current = describe_cpu_schedule(request.mode, placement->ids.size(), placement->mask);
      instance.stable = true;
      return instance;
    }

    auto path = cpu_schedule_journal_path(context_.platform.environment, request.key());
    if (!path) return std::unexpected(path.error());
    // If the tool stops between this write and the next step, recovery finds the game at its
    // originals and just removes the file. If it stops after the apply, recovery finds the target
    // and restores.
    if (auto written = write_cpu_schedule_journal(context_.writer, *path, instance.plan); !written) {
      return std::unexpected(written.error());
    }
    auto applied = apply_cpu_schedule_target(context_.platform.cpu_sets, process->handle(), instance.plan);
    if (!applied) {
      // Rolled back at once through the handle already open: no new identity check.
      const std::string& failure = applied.error().message;
      std::optional<std::string> undo_failed;
      // An apply can fail halfway, for example with the CPU Sets cleared and the mask not set, so
      // the originals are written whichever step failed.
      if (auto undone = restore_cpu_schedule_originals(context_.platform.cpu_sets, process->handle(), instance.plan);
          !undone) {
        undo_failed = undone.error().message;
      } else {
        // The journal is removed only after the undo succeeded; a file that cannot be removed
        // counts as a failed recovery too.
        undo_failed = remove_file_if_present(context_.platform, *path);
      }
      if (!undo_failed) return fail(failure);
      // The game may not be at its originals or its journal is still there, so further writes are
      // blocked for all games.
      state_.recovery_error = *undo_failed;
      return fail(failure + "; 自动恢复失败: " + *undo_failed);
    }
    context_.state.timeline.record_policy_write(context_.platform.timing, "游戏 CPU 核心规划写入");
    instance.phase = phase::kApplied;
    instance.current = *applied;
    instance.journal_path = *path;
    instance.window = new_write_attempt_window(now);
    instance.applied_by_tool = true;
    return instance;
  }

  // Writes the plan's target again and leaves the journal alone, so the originals are still those
  // read before the first apply. Unlike first_apply, a failure here is not rolled back.
  void reassert(const PriorityInstanceKey& key, CpuScheduleInstanceState& instance, std::uint64_t now) {
    auto written = [&]() -> Result<std::string> {
      auto process = open_instance(key, "运行中游戏实例已变化，拒绝重申 CPU 核心规划");
      if (!process) return std::unexpected(process.error());
      return apply_cpu_schedule_target(context_.platform.cpu_sets, process->handle(), instance.plan);
    }();
    // Every attempt counts against the limit, whether it landed or not.
    record_reassert_write(instance.window, now);
    // The confirmed drift is used up: a later one has to be observed and confirmed afresh before
    // another write.
    instance.window.drift_since.reset();
    instance.reassert_due = 0;
    if (!written) {
      instance.phase = phase::kExternalOwner;
      instance.error = "CPU 核心规划已限频重申: " + written.error().message;
      return;
    }
    context_.state.timeline.record_policy_write(context_.platform.timing, "游戏 CPU 核心规划重申");
    instance.phase = phase::kApplied;
    instance.current = *written;
    instance.error.reset();
    instance.last_check = now;
    // Back to the 5-second interval until a health check sees the target again.
    instance.stable = false;
  }

  void health_check(const PriorityInstanceKey& key, CpuScheduleInstanceState& instance, std::uint64_t now) {
    // With last_check at 100 and an instance not yet stable, a call at 104 returns and a call at
    // 105 reads.
    if (check_age(now, instance.last_check) < (instance.stable ? kStableCheckSeconds : kCheckSeconds)) return;
    // Set before the read, so a failing read also waits out the interval instead of repeating on
    // each call.
    instance.last_check = now;
    auto placement = [&]() -> Result<Placement> {
      auto process = open_instance(key, "CPU 核心规划健康回读时游戏实例已变化");
      if (!process) return std::unexpected(process.error());
      return read_placement(process->handle());
    }();
    // A failed read says nothing about drift, so the drift window and any scheduled rewrite stay
    // as they are.
    if (!placement) {
      instance.phase = phase::kDegraded;
      instance.error = placement.error().message;
      return;
    }
    instance.current = describe_cpu_schedule(instance.plan.mode, placement->ids.size(), placement->mask);
    // Being at the target ends any earlier trouble, including a contended phase, and cancels a
    // scheduled rewrite.
    if (at_cpu_schedule_target(instance.plan, placement->ids, placement->mask)) {
      instance.window.drift_since.reset();
      instance.phase = instance.applied_by_tool ? phase::kApplied : phase::kAlreadyTarget;
      instance.error.reset();
      instance.stable = true;
      instance.reassert_due = 0;
      return;
    }
    // A stable instance keeps its 30 s interval while it drifts.
    if (!instance.applied_by_tool) {
      instance.phase = phase::kExternalOwner;
      instance.error = "当前 CPU 调度已被外部设置，工具没有原始快照不接管";
      return;
    }
    // The decision comes from the instance's own write window: a first drift waits for another
    // check, a confirmed one schedules a rewrite, and repeated contention stops them.
    switch (decide_reassert(instance.window, now).kind) {
      case ReassertDecision::Kind::wait:
        instance.phase = phase::kDriftPending;
        instance.error = "CPU 核心规划回读漂移，等待二次复核";
        break;
      case ReassertDecision::Kind::reassert:
        instance.phase = phase::kExternalOwner;
        instance.error = "CPU 核心规划漂移已确认，准备限频重申";
        // Due at once, but settle has already run in this call, so a later maintain call does the
        // write.
        instance.reassert_due = now;
        break;
      case ReassertDecision::Kind::contended:
        instance.phase = phase::kContended;
        instance.error = "CPU 核心规划存在持续外部竞争，已暂停重写";
        // No more rewrites are scheduled, yet the health checks go on and notice if the game
        // returns to the target.
        instance.reassert_due = 0;
        break;
    }
  }

  // Returns nothing when the instance is settled or was not tracked. On failure the text is
  // returned and the instance stays in the map, so the restore can be repeated.
  std::optional<std::string> restore_instance(const PriorityInstanceKey& key) {
    auto found = state_.instances.find(key);
    if (found == state_.instances.end()) return std::nullopt;
    const CpuScheduleInstanceState& instance = found->second;
    platform::Platform& p = context_.platform;
    auto in_snapshot = process_is_listed(p.processes, key.pid);
    // If the process list cannot be read, the game may still be running, so neither the journal
    // nor the state is dropped.
    if (!in_snapshot) return in_snapshot.error().message;
    const bool running = *in_snapshot;
    // The placement ended with the process, so only the journal file is left to remove.
    if (!running) {
      if (instance.journal_path) {
        if (auto failed = remove_file_if_present(p, *instance.journal_path)) return failed;
      }
    } else if (instance.applied_by_tool) {
      if (!instance.journal_path) return std::string("CPU 调度缺少恢复日志");
      // The pid being listed does not prove it is the same game; this call checks the identity
      // before it writes.
      if (auto failed = restore_cpu_schedule_entry(context_, *instance.journal_path, instance.plan)) return failed;
    }
    // An instance the tool did not write is simply forgotten: nothing of it is the tool's.
    state_.instances.erase(found);
    return std::nullopt;
  }

  CpuScheduleOutcome outcome(const CpuScheduleRequest& request) const {
    CpuScheduleOutcome out{request.game_id, request.pid, request.creation_time, {}, {}, {}, {}};
    auto found = state_.instances.find(request.key());
    // While a recovery error stands, every request reports the failed recovery, even one whose own
    // instance is fine.
    if (!state_.recovery_error && found != state_.instances.end()) {
      const CpuScheduleInstanceState& instance = found->second;
      out.phase = instance.phase;
      out.target = cpu_schedule_target_text(instance.plan.mode, instance.plan.target_cpu_sets.size());
      out.current = instance.current;
      out.error = instance.error;
      return out;
    }
    out.phase = state_.recovery_error ? kRecoveryFailed : phase::kDegraded;
    out.target = std::string(cpu_schedule_mode_label(request.mode));
    // The request's own error is preferred, and the shared recovery error is used only when it has
    // none.
    if (auto error = state_.last_errors.find(request.key()); error != state_.last_errors.end()) out.error = error->second;
    else out.error = state_.recovery_error;
    return out;
  }

  GamesContext& context_;
  CpuScheduleKindState& state_;
};

}  // namespace

// Counts processors in both modes, unlike describe_cpu_schedule, which prints the mask for
// affinity: 8 ids give a text with 8, not a hex value.
std::string cpu_schedule_target_text(CpuScheduleMode mode, std::size_t count) {
  return std::string(cpu_schedule_mode_label(mode)) + " · " +
         (count == 0 ? std::string("系统默认") : std::to_string(count) + " 个逻辑处理器");
}

std::vector<CpuScheduleOutcome> maintain_game_cpu_schedule(GamesContext& context, CpuScheduleKindState& state,
                                                           const std::vector<CpuScheduleRequest>& requests) {
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  return CpuScheduleKind(context, state, held).maintain(requests);
}

std::optional<std::string> restore_game_cpu_schedule(GamesContext& context, CpuScheduleKindState& state) {
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  return CpuScheduleKind(context, state, held).restore_all();
}

CpuScheduleKindState recover_cpu_schedule_journals(GamesContext& context) {
  CpuScheduleKindState state;
  {
    const RuntimeWriteGuard held(context.state.runtime_write_lock);
    // A failed recovery becomes the starting state, so the first maintain call already refuses new
    // applies. Success leaves the error empty.
    state.recovery_error = recover_cpu_schedule_dir(context);
  }
  return state;
}

}  // namespace kova::games::runtime
