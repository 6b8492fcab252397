/*
 * Keeps each targeted game at its wanted GPU class, in one locked pass per call: release what is
 * no longer wanted, write or re-assert, verify, then report. The state carries over between calls
 * and holds instances for targets in hand and failures for targets waiting or given up. An
 * instance leaves the state only once its journal is settled, so a failed release is met again on
 * the next pass. Retry times are unix seconds, and 0 means that nothing is scheduled.
 */
#include "games/gpu_priority/gpu_priority_maintainer.h"

#include <set>

#include "games/governor/tick_selections.h"
#include "games/gpu_priority/gpu_priority_writes.h"
#include "games/gpu_priority/gpu_retry_rule.h"
#include "games/probes/probe_text.h"
#include "games/runtime/journal_files.h"
#include "games/runtime/kind_health.h"
#include "storage/process_identity.h"

namespace kova::games::gpu_priority {
namespace {

namespace phase = runtime::phase;
using governor::GpuPriorityTarget;

std::uint64_t seconds_until(std::uint64_t then, std::uint64_t now) {
  // The subtraction is unsigned: a retry due at 100 seen at 130 must give 0, not a huge number.
  return then > now ? then - now : 0;
}

void record_failure(GpuPriorityState& state, const GpuPriorityTarget& target, std::string text,
                    std::uint32_t previous, std::uint64_t now) {
  // A Realtime target that failed is not written again for the same policy revision.
  if (target.level == kGpuRealtime) text = "GPU 实时策略应用失败，本次方案不重复写入: " + text;
  GpuWriteFailure failure;
  // previous counts the failures under the same policy revision, so 2 becomes 3 and the delay is
  // taken for the third failure.
  failure.attempts = saturating_increment(previous);
  // Judged on the text with the Realtime prefix already in front, and before the text is moved
  // away below.
  failure.retryable = !is_final_failure(text);
  failure.retry_at =
      failure.retryable ? saturating_add(now, retry_delay_seconds(failure.attempts)) : 0;
  failure.policy_revision = target.policy_revision;
  failure.message = std::move(text);
  state.failures.insert_or_assign(target.key(), std::move(failure));
}

// Writes the target again after a drift. Success clears the drift, the schedule and the failure
// count; failure marks the class as held by someone else and schedules a later attempt where one
// is allowed.
void reassert(GamesContext& context, GpuInstanceState& instance, std::uint64_t now,
              const GpuWriteGuard& held) {
  auto value = reassert_gpu_target(context, instance, held);
  if (value) {
    instance.current = *value;
    runtime::record_reassert_write(instance.window, now);
    instance.window.drift_since.reset();
    instance.phase = phase::kApplied;
    instance.detail.reset();
    instance.last_check = now;
    instance.stable = false;
    instance.rewrite_due = 0;
    instance.reassert_failures = 0;
    context.state.timeline.record_policy_write(context.platform.timing, "游戏 GPU 调度优先级重申");
    return;
  }
  const std::string& text = value.error().message;
  // Raised before the delay is worked out, so the first failure waits the delay for 1.
  instance.reassert_failures = saturating_increment(instance.reassert_failures);
  instance.phase = phase::kExternalOwner;
  instance.detail = "GPU 调度优先级重申失败: " + text;
  instance.rewrite_due = instance.target == kGpuRealtime || is_final_failure(text)
                             ? 0
                             : saturating_add(now, retry_delay_seconds(instance.reassert_failures));
}

void verify(GamesContext& context, GpuInstanceState& instance, std::uint64_t now) {
  if (!runtime::take_health_check(instance, now)) return;
  auto value = read_gpu_class(context, instance.key.pid);
  if (!value) {
    // A failed read leaves current at the last known class and keeps a scheduled rewrite.
    instance.phase = phase::kDegraded;
    instance.detail = value.error().message;
    return;
  }
  // Reaching the target ends the run of failures, so a later drift starts again from the shortest
  // count.
  if (*value == instance.target) instance.reassert_failures = 0;
  // A Realtime target is written once and never re-asserted.
  if (*value != instance.target && instance.target == kGpuRealtime) {
    instance.current = *value;
    instance.stable = false;
    instance.phase = phase::kExternalOwner;
    instance.detail = "实时 GPU 优先级被外部修改，停止重申，退出时仅按事务快照检查恢复";
    instance.rewrite_due = 0;
    return;
  }
  // Saved because judge_health_read may change rewrite_due. If a failed re-assertion set it to
  // 160, this brings 160 back instead of letting each check move the retry.
  const std::uint64_t scheduled = instance.rewrite_due;
  runtime::judge_health_read(instance, *value, now);
  // A retry delay that a failed re-assertion set stays in force.
  if (instance.applied_by_tool && instance.phase == phase::kExternalOwner && scheduled != 0) {
    instance.rewrite_due = scheduled;
  }
}

runtime::RuntimeKindOutcome outcome(const GpuPriorityState& state, const GpuPriorityTarget& target,
                                    std::uint64_t now) {
  using probes::gpu_priority_class_name;
  runtime::RuntimeKindOutcome out;
  out.game_id = target.game_id;
  out.creation_time = target.creation_time;
  out.pid = target.pid;
  // An instance takes precedence over a failure. When a changed request could not release the old
  // one, the report shows the instance's own target, which is what is really in force, and not the
  // new level.
  if (auto found = state.instances.find(target.key()); found != state.instances.end()) {
    const GpuInstanceState& instance = found->second;
    out.phase = instance.phase;
    out.target = gpu_priority_class_name(instance.target);
    out.current = gpu_priority_class_name(instance.current);
    out.original = gpu_priority_class_name(instance.original);
    out.error = instance.detail;
    out.applied_by_tool = instance.applied_by_tool;
    return out;
  }
  out.target = gpu_priority_class_name(target.level);
  if (auto failed = state.failures.find(target.key()); failed != state.failures.end()) {
    const GpuWriteFailure& f = failed->second;
    out.phase = f.retryable ? kRetryWait : phase::kDegraded;
    // With retry_at 160 and now 130 the message announces a retry in 30 seconds; a final failure
    // shows its text alone.
    out.error = f.retryable
                    ? f.message + "；将在 " + std::to_string(seconds_until(f.retry_at, now)) +
                          " 秒后自动重试（已失败 " + std::to_string(f.attempts) + " 次）"
                    : f.message;
    return out;
  }
  out.phase = phase::kDegraded;
  out.error = state.restore_blocked;
  return out;
}

}  // namespace

std::vector<runtime::RuntimeKindOutcome> maintain_game_gpu_priority(
    GamesContext& context, GpuPriorityState& state, const std::vector<GpuPriorityTarget>& targets) {
  // Held for the whole pass and handed down as evidence. The mutex is not recursive, so nothing
  // called from here may lock it again.
  const GpuWriteGuard held(context.state.runtime_write_lock);
  // Read once, so that every deadline in this pass is set and compared against the same moment.
  const std::uint64_t now = unix_seconds(context.platform.clock);
  std::set<PriorityInstanceKey> keys;
  for (const GpuPriorityTarget& target : targets) keys.insert(target.key());

  // Collected first, because releasing erases from state.instances and would invalidate the
  // iterator of a loop over it.
  std::vector<PriorityInstanceKey> stale;
  for (const auto& [key, instance] : state.instances)
    if (!keys.contains(key)) stale.push_back(key);
  // A failed release keeps its entry and is tried again at the next call.
  runtime::InstanceFailures released;
  for (const auto& key : stale)
    if (auto failed = release_gpu_priority_instance(context, state, key, held)) released.add(key, *failed);
  // Replaced on every call, so an old error disappears once the release succeeds.
  state.release_error = released.joined();
  // A game that leaves the targets and comes back starts with no failures counted.
  std::erase_if(state.failures, [&](const auto& entry) { return !keys.contains(entry.first); });

  for (const GpuPriorityTarget& target : targets) {
    const PriorityInstanceKey key = target.key();
    if (auto found = state.instances.find(key); found != state.instances.end()) {
      GpuInstanceState& instance = found->second;
      if (instance.policy_revision == target.policy_revision && instance.target == target.level) {
        // Only a class this tool raised, with a journal to undo it, is written again, and only
        // once its time has come.
        if (instance.applied_by_tool && instance.journal_path && instance.rewrite_due > 0 &&
            instance.rewrite_due <= now) {
          reassert(context, instance, now, held);
        }
        continue;
      }
      // A changed request: the original goes back first, then the new target is written.
      if (release_gpu_priority_instance(context, state, key, held)) continue;
      state.failures.erase(key);
    }
    std::uint32_t previous = 0;
    if (auto failed = state.failures.find(key); failed != state.failures.end()) {
      // Backoff belongs to one policy revision. With 2 failures and retry_at 160, a call at 150
      // skips the target and one at 160 tries again, counting on from 2. A new revision tries at
      // once from 0, even after a final failure.
      if (failed->second.policy_revision == target.policy_revision) {
        if (!failed->second.retryable || now < failed->second.retry_at) continue;
        previous = failed->second.attempts;
      }
      state.failures.erase(failed);
    }
    // Blocked writes become an ordinary failure here, so they pass through the same bookkeeping
    // and reach the report.
    Result<GpuInstanceState> made =
        state.restore_blocked
            ? Result<GpuInstanceState>(fail(std::string(kWritesBlocked) + *state.restore_blocked))
            : apply_gpu_target(context, state, {key, target.policy_revision, target.level}, held);
    if (made)
      state.instances.insert_or_assign(key, std::move(*made));
    else
      record_failure(state, target, made.error().message, previous, now);
  }

  // Runs after the writes, and also covers instances kept because their release failed.
  for (const GpuPriorityTarget& target : targets)
    if (auto found = state.instances.find(target.key()); found != state.instances.end())
      verify(context, found->second, now);

  std::vector<runtime::RuntimeKindOutcome> outcomes;
  outcomes.reserve(targets.size());
  for (const GpuPriorityTarget& target : targets) outcomes.push_back(outcome(state, target, now));
  return outcomes;
}

// Gives one instance back and forgets it. An empty result means it is gone from the state or was
// never there; any text means the entry is still held.
std::optional<std::string> release_gpu_priority_instance(GamesContext& context,
                                                         GpuPriorityState& state,
                                                         const PriorityInstanceKey& key,
                                                         const GpuWriteGuard& held) {
  auto found = state.instances.find(key);
  if (found == state.instances.end()) return std::nullopt;
  const GpuInstanceState& instance = found->second;
  platform::Platform& p = context.platform;
  // A failed snapshot cannot tell a gone game from a running one: nothing is dropped.
  auto in_snapshot = runtime::process_is_listed(p.processes, key.pid);
  if (!in_snapshot) return in_snapshot.error().message;
  const bool running = *in_snapshot;
  // The listing goes by pid alone. A pid reused by another process therefore counts as running,
  // and the restore has to tell them apart by creation time and path.
  if (!running) {
    if (instance.journal_path) {
      if (auto failed = runtime::remove_file_if_present(p, *instance.journal_path))
        return failed;
    }
  } else if (instance.applied_by_tool) {
    // Without a journal path the entry is kept and the class is left untouched.
    if (!instance.journal_path) return "GPU 优先级缺少恢复日志";
    // Built from the state in memory, not read from disk, so a file edited meanwhile cannot change
    // which class is restored.
    const GpuPriorityJournal journal{
        1, key, instance.image_path, instance.original, instance.target, unix_seconds(p.clock)};
    if (auto failed = restore_gpu_from_journal(context, *instance.journal_path, journal, held))
      return failed;
  }
  // An instance found at its target is simply forgotten: nothing of it is the tool's.
  state.instances.erase(found);
  return std::nullopt;
}

}  // namespace kova::games::gpu_priority
