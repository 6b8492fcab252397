/*
 * Runs one tick of a priority kind over the state map and also gives instances back, singly, all
 * together or from journals left on disk. A tick releases the instances it was not handed, then
 * settles changes, due rewrites and first writes target by target, then runs the health checks and
 * finally builds the outcomes. The health check only schedules a rewrite by setting rewrite_due; a
 * later tick carries it out. Release, replay and rollback all meet in restore_from_journal, which
 * deletes a journal only after the value has been settled. The derived class supplies the actual
 * reads and writes.
 */
#include "games/runtime/priority_kind.h"

#include <set>

#include "games/runtime/journal_files.h"
#include "games/runtime/kind_health.h"
#include "storage/process_identity.h"

namespace kova::games::runtime {

std::vector<RuntimeKindOutcome> PriorityKind::maintain(RuntimeKindState& state, const std::vector<KindTarget>& targets,
                                                       const RuntimeWriteGuard& held) {
  std::set<PriorityInstanceKey> keys;
  for (const auto& target : targets) keys.insert(target.key);
  // The keys are collected first because release erases from `instances`, which would invalidate
  // the iterator of a loop running over the map.
  std::vector<PriorityInstanceKey> gone;
  for (const auto& [key, instance] : state.instances) {
    if (!keys.contains(key)) gone.push_back(key);
  }
  // A failed release keeps its state and is tried again at the next tick.
  InstanceFailures released;
  for (const auto& key : gone)
    if (auto failed = release(state, key, held)) released.add(key, *failed);
  state.release_error = released.joined();
  // An error lives as long as its target is handed in. An instance that drops out and returns
  // later starts without one and may get a first write again.
  std::erase_if(state.last_errors, [&](const auto& entry) { return !keys.contains(entry.first); });

  // One time serves the whole tick, so all targets are measured against the same moment.
  const std::uint64_t now = unix_seconds(context_.platform.clock);
  for (const auto& target : targets) {
    // Answers whether the target may go on in this tick. An untracked or unchanged target passes;
    // a changed one is released first, so that the first write below starts from the game's own
    // value and not from the tool's.
    auto settle_change = [&]() -> bool {
      auto found = state.instances.find(target.key);
      if (found == state.instances.end() || !request_changed(found->second, target)) return true;
      if (auto failed = release(state, target.key, held)) {
        state.last_errors[target.key] = *failed;
        return false;
      }
      // Without this erase an old error would make the check before the first write skip the
      // target that was just released.
      state.last_errors.erase(target.key);
      return true;
    };
    auto rewrite_if_due = [&] {
      auto found = state.instances.find(target.key);
      if (found == state.instances.end()) return;
      RuntimeInstanceState& instance = found->second;
      // A drift confirmed at 100 sets rewrite_due to 100, but the health check runs after this
      // step, so the write falls to the next tick. Under contention rewrite_due lies in the future
      // and the comparison with `now` holds the write back until then. The journal is required
      // because a value must not be written without a record of its original.
      if (instance.applied_by_tool && instance.journal_path && instance.rewrite_due > 0 && instance.rewrite_due <= now) {
        rewrite_due(instance, now);
      }
    };
    if (change_before_rewrite()) {
      if (!settle_change()) continue;
      rewrite_if_due();
    } else {
      rewrite_if_due();
      if (!settle_change()) continue;
    }
    // Still tracked means that nothing changed, so no first write is needed; a changed instance
    // has left the map by now and falls through.
    if (state.instances.contains(target.key)) continue;
    // A refused or failed first write is not tried again for the same instance.
    if (state.last_errors.contains(target.key)) continue;
    if (auto blocked = first_write_block(state)) {
      state.last_errors[target.key] = *blocked;
      continue;
    }
    auto made = first_write(state, target, held);
    if (made) state.instances.insert_or_assign(target.key, std::move(*made));
    else state.last_errors[target.key] = made.error().message;
  }
  // A separate pass, so the checks also see the instances added above. One whose last_check is
  // `now` or later has age 0 and is not read again in this tick.
  for (const auto& target : targets) {
    if (auto found = state.instances.find(target.key); found != state.instances.end()) {
      health_check(found->second, now);
    }
  }
  std::vector<RuntimeKindOutcome> outcomes;
  outcomes.reserve(targets.size());
  for (const auto& target : targets) outcomes.push_back(outcome(state, target));
  return outcomes;
}

// Nullopt means that the instance is no longer tracked, which includes a key that never was. Each
// failure returns before the erase at the end, so the state survives for the next attempt.
std::optional<std::string> PriorityKind::release(RuntimeKindState& state, const PriorityInstanceKey& key,
                                                 const RuntimeWriteGuard& held) {
  auto found = state.instances.find(key);
  if (found == state.instances.end()) return std::nullopt;
  RuntimeInstanceState& instance = found->second;
  auto in_snapshot = process_is_listed(context_.platform.processes, key.pid);
  if (!in_snapshot) return in_snapshot.error().message;
  const bool running = *in_snapshot;
  // A game that has exited has no value to restore; only its journal has to go, and the state
  // stays until that succeeds.
  if (!running) {
    if (instance.journal_path) {
      if (auto failed = remove_file_if_present(context_.platform, *instance.journal_path)) return failed;
    }
  } else if (instance.applied_by_tool) {
    if (!instance.journal_path) return std::string(texts().missing_journal);
    // Built from the tracked state, not read from disk, so a journal file that has become
    // unreadable does not prevent the restore. The file at journal_path is only deleted
    // afterwards.
    const PriorityJournal journal{1,
                                  key,
                                  instance.image_path,
                                  instance.original,
                                  instance.target,
                                  unix_seconds(context_.platform.clock)};
    if (auto failed = restore_from_journal(*instance.journal_path, journal, std::nullopt, held)) return failed;
  }
  // An instance the tool did not write is simply forgotten: nothing of it is the tool's.
  state.instances.erase(found);
  return std::nullopt;
}

std::optional<std::string> PriorityKind::release_all(RuntimeKindState& state, const RuntimeWriteGuard& held) {
  // A copy of the keys, since each release may erase its entry from the map.
  std::vector<PriorityInstanceKey> keys;
  for (const auto& [key, instance] : state.instances) keys.push_back(key);
  InstanceFailures failures;
  for (const auto& key : keys)
    if (auto failed = release(state, key, held)) failures.add(key, *failed);
  return failures.joined();
}

// The unnamed guard is not used in the body; as a parameter it makes callers show that they hold
// the write lock.
std::optional<std::string> PriorityKind::restore_from_journal(const std::string& path, const PriorityJournal& journal,
                                                              std::optional<std::uint32_t> tool_value,
                                                              const RuntimeWriteGuard&) {
  auto target = open_journal_instance(context_, path, journal, texts().identity);
  // An empty error here is a success: the instance is gone and its journal has been removed.
  if (!target.process) return target.error;
  // The values that count as the tool's own. With target 3 and a read-back of 2 the list is {3,
  // 2}; with a read-back of 3, or none, it is {3}.
  std::vector<std::uint32_t> ours{journal.target_priority};
  if (tool_value && *tool_value != journal.target_priority) ours.push_back(*tool_value);
  // The journal must outlast the write: if it were removed first, a crash or a failed write in
  // between would lose the original value.
  if (auto kept = put_back(*target.process, journal, ours)) return kept;
  return remove_file_if_present(context_.platform, path);
}

std::optional<std::string> PriorityKind::replay_journals(const RuntimeWriteGuard& held) {
  return replay_priority_journals(
      context_, {texts().folder, texts().version_refusal,
                 [this](const PriorityJournal& journal) { return journal_values_valid(journal); },
                 [this, &held](const std::string& path, const PriorityJournal& journal) {
                   // No read-back is passed, because the journal records only the value asked for;
                   // a current value that differs from it is not counted as the tool's.
                   return restore_from_journal(path, journal, std::nullopt, held);
                 }});
}

// The first failure is always part of the answer. If A failed and the restore then failed with B,
// the text is "A; 自动恢复失败: B", and only then is `rollback_failure` set; otherwise it keeps what it
// held.
std::string PriorityKind::roll_back(const std::string& failure, const std::string& path,
                                    const PriorityJournal& journal, std::optional<std::uint32_t> read_back,
                                    const RuntimeWriteGuard& held, std::optional<std::string>* rollback_failure) {
  auto failed = restore_from_journal(path, journal, read_back, held);
  if (!failed) return failure;
  const std::string text = failure + "; 自动恢复失败: " + *failed;
  if (rollback_failure != nullptr) *rollback_failure = text;
  return text;
}

// Describes an instance found at its target and not written by the tool. A first write that does
// change the value has to set applied_by_tool and journal_path itself, because release and the due
// rewrite depend on both.
RuntimeInstanceState PriorityKind::new_instance(const KindTarget& target, const std::string& image_path,
                                                std::uint32_t current, std::uint64_t now) const {
  RuntimeInstanceState instance;
  instance.key = target.key;
  instance.image_path = image_path;
  instance.policy_revision = target.policy_revision;
  instance.original = current;
  instance.current = current;
  instance.target = target.target_value;
  instance.phase = phase::kAlreadyTarget;
  instance.last_check = now;
  instance.stable = true;
  return instance;
}

void PriorityKind::record_write(const char* label) {
  context_.state.timeline.record_policy_write(context_.platform.timing, label);
}

void PriorityKind::rewrite_due(RuntimeInstanceState& instance, std::uint64_t now) {
  rewrite(instance, now);
  // Every attempt counts against the limit, whether it landed or not.
  record_reassert_write(instance.window, now);
  instance.window.drift_since.reset();
  // Cleared even after a failed attempt, so the next tick does not write again by itself; a new
  // health check has to find the drift and schedule another rewrite.
  instance.rewrite_due = 0;
}

void PriorityKind::health_check(RuntimeInstanceState& instance, std::uint64_t now) {
  if (!take_health_check(instance, now)) return;
  auto value = health_read(instance);
  // A failed read changes only phase and detail, so the last known value and any scheduled rewrite
  // remain. last_check has already moved on, which puts the next read a full interval away.
  if (!value) {
    instance.phase = phase::kDegraded;
    instance.detail = value.error().message;
    return;
  }
  judge_health_read(instance, *value, now);
}

RuntimeKindOutcome PriorityKind::outcome(const RuntimeKindState& state, const KindTarget& target) const {
  RuntimeKindOutcome out;
  out.game_id = target.key.game_id;
  out.creation_time = target.key.creation_time;
  out.pid = target.key.pid;
  // A tracked instance reports its own state and detail. Without one there is no current or
  // original value to show, and the error is the target's last one or, failing that, the kind's
  // recovery error.
  if (auto found = state.instances.find(target.key); found != state.instances.end()) {
    const RuntimeInstanceState& instance = found->second;
    out.phase = instance.phase;
    out.target = name(instance.target);
    out.current = name(instance.current);
    out.original = name(instance.original);
    out.error = instance.detail;
    out.applied_by_tool = instance.applied_by_tool;
    return out;
  }
  out.phase = phase::kDegraded;
  out.target = name(target.target_value);
  if (auto error = state.last_errors.find(target.key); error != state.last_errors.end()) out.error = error->second;
  else out.error = state.recovery_error;
  return out;
}

}  // namespace kova::games::runtime
