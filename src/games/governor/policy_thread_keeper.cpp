/*
 * Pins the calling thread to processors chosen around the CPU sets of the running games, and gives
 * back its earlier affinity when no game runs. A pass computes a target, prefers the present pin
 * while that still keeps clear of the games, and applies the result. PolicyThreadState carries the
 * saved affinity, the written target and the last failed plan from one pass to the next. Reads and
 * writes act on the current thread, so calls that share a state must come from the same thread.
 */
#include "games/governor/policy_thread_keeper.h"

#include <algorithm>

#include "games/games_context.h"
#include "platform/sys_error.h"

namespace kova::games::governor {
namespace {

using resident::RuntimeSessionStatus;

// Reports what the state still records, beside the error. After clear_pin both lists are empty, so
// a restored thread reports no processors.
WorkerCpuStatus answer(const PolicyThreadState& state, std::optional<std::string> error) {
  return {state.applied_ids, state.applied_indices, std::move(error)};
}

WorkerCpuStatus answer(const PolicyThreadTarget& target) {
  return {target.cpu_set_ids, target.logical_cpu_indices, std::nullopt};
}

// failed_plan is not cleared here: it has to outlive the restore that follows a failed pin, or the
// next pass would write the same plan again.
void clear_pin(PolicyThreadState& state) {
  state.saved.reset();
  state.pinned = false;
  state.target = {};
  state.applied_ids.clear();
  state.applied_indices.clear();
}

// The refusal `reason`, and the restore's failure after it when that failed too.
std::string with_restore(std::string reason, const Result<void>& restored) {
  if (!restored) reason += kThenRestoreFailed + restored.error().message;
  return reason;
}

Result<PolicyThreadTarget> compute_target(GamesContext& context, const std::vector<RuntimeSessionStatus>& games) {
  auto game_cpu_sets = collect_game_affinity_cpu_sets(context, games);
  if (!game_cpu_sets) return fail(game_cpu_sets.error());
  auto topology = context.read_topology();
  if (!topology) return fail(topology.error());
  auto reserved = reserve_policy_thread_processors(*topology, *game_cpu_sets);
  if (!reserved) return fail(reserved.error());
  // The target is chosen on a fresh read: a reserved processor may have gone since.
  auto fresh = context.read_topology();
  if (!fresh) return fail(fresh.error());
  return compute_policy_thread_target(*fresh, *reserved);
}

// The pin sequence: the current pin given back, the prior affinity saved, the target
// written and read back.
Result<void> pin(platform::CpuSets& cpu_sets, PolicyThreadState& state, const PolicyThreadTarget& target) {
  // An earlier pin must be undone first. Otherwise the read below would save that pin as the prior
  // affinity, and the original would be lost.
  if (auto restored = restore_policy_thread_affinity(cpu_sets, state); !restored) return restored;
  auto prior = read_policy_thread_affinity(cpu_sets);
  if (!prior) return fail(prior.error());
  state.saved = *prior;
  // The state is filled in before the write, so when the write or the read-back fails, the restore
  // in apply_target has both the saved affinity and the target to compare with.
  state.pinned = true;
  state.target = target.affinity;
  state.applied_ids = target.cpu_set_ids;
  state.applied_indices = target.logical_cpu_indices;
  if (auto written = set_policy_thread_affinity(cpu_sets, target.affinity); !written) return written;
  auto read_back = read_policy_thread_affinity(cpu_sets);
  if (!read_back) return fail(read_back.error());
  if (*read_back != target.affinity) return fail(kPinReadBackDiffers);
  return {};
}

WorkerCpuStatus apply_target(platform::CpuSets& cpu_sets, PolicyThreadState& state,
                             const PolicyThreadTarget& target) {
  // The plan is already in place, so the thread is only read. An affinity changed by something
  // else is reported and not overwritten.
  if (state.pinned && target.cpu_set_ids == state.applied_ids && target.affinity == state.target) {
    auto current = read_policy_thread_affinity(cpu_sets);
    if (!current) return answer(state, current.error().message);
    if (*current == target.affinity) return answer(target);
    return answer(state, kPinChangedOutside);
  }
  // A failed plan is not written again while it stays the chosen one: after {4, 5} fails, {4, 5}
  // is refused until another plan is tried or no game is running.
  if (state.failed_plan == target.cpu_set_ids) {
    auto restored = restore_policy_thread_affinity(cpu_sets, state);
    return answer(state, restored ? std::string(kFailedPlanNotRewritten)
                                  : kPolicyThreadRestoreFailed + restored.error().message);
  }
  auto pinned = pin(cpu_sets, state, target);
  if (pinned) {
    state.failed_plan.reset();
    return answer(target);
  }
  state.failed_plan = target.cpu_set_ids;
  auto restored = restore_policy_thread_affinity(cpu_sets, state);
  return answer(state, with_restore(pinned.error().message, restored));
}

}  // namespace

Result<platform::GroupAffinity> read_policy_thread_affinity(platform::CpuSets& cpu_sets) {
  auto affinity = cpu_sets.current_thread_group_affinity();
  if (!affinity) return fail(kReadPolicyThreadAffinityFailed + platform::os_error_text(affinity.error()));
  return *affinity;
}

Result<void> set_policy_thread_affinity(platform::CpuSets& cpu_sets, platform::GroupAffinity affinity) {
  auto previous = cpu_sets.set_current_thread_group_affinity(affinity);
  if (!previous) return fail(kSetPolicyThreadAffinityFailed + platform::os_error_text(previous.error()));
  return {};
}

Result<void> restore_policy_thread_affinity(platform::CpuSets& cpu_sets, PolicyThreadState& state) {
  if (!state.saved) return {};
  auto current = read_policy_thread_affinity(cpu_sets);
  if (!current) return fail(current.error());
  // The saved affinity is already in force, for instance after a pin whose write failed, so only
  // the record has to be cleared.
  if (*current == *state.saved) {
    clear_pin(state);
    return {};
  }
  // Only the affinity written by the pin may be replaced. With mask 0xFF saved, 0x30 as target and
  // 0x0F found on the thread, this fails and keeps the state, so a later pass can try again.
  if (!state.pinned || *current != state.target) return fail(kRestoreFoundOutsideChange);
  if (auto written = set_policy_thread_affinity(cpu_sets, *state.saved); !written) return written;
  auto read_back = read_policy_thread_affinity(cpu_sets);
  if (!read_back) return fail(read_back.error());
  if (*read_back != *state.saved) return fail(kRestoreReadBackDiffers);
  // Cleared only after the read-back agrees, because until then the state holds the affinity to
  // return to.
  clear_pin(state);
  return {};
}

// Tells whether the applied processors can stay in use. With {6, 7} applied, a game set that
// contains 7 gives nullopt, as does a failed read, and the caller goes on to the new plan or to
// the restore.
std::optional<PolicyThreadTarget> revalidate_policy_thread_target(
    GamesContext& context, const std::vector<RuntimeSessionStatus>& running_games,
    const std::vector<std::uint32_t>& applied_ids) {
  if (applied_ids.empty()) return std::nullopt;
  auto game_cpu_sets = collect_game_affinity_cpu_sets(context, running_games);
  if (!game_cpu_sets) return std::nullopt;
  if (std::ranges::any_of(applied_ids, [&](std::uint32_t id) { return game_cpu_sets->contains(id); }))
    return std::nullopt;
  auto topology = context.read_topology();
  if (!topology) return std::nullopt;
  auto target = compute_policy_thread_target(*topology, applied_ids);
  if (!target) return std::nullopt;
  return *target;
}

WorkerCpuStatus maintain_policy_thread_affinity(GamesContext& context, PolicyThreadState& state,
                                                const std::vector<RuntimeSessionStatus>& running_games) {
  platform::CpuSets& cpu_sets = context.platform.cpu_sets;
  if (running_games.empty()) {
    // With no game left the failed plan is forgotten, so the next game may have the same
    // processors tried again.
    state.failed_plan.reset();
    auto restored = restore_policy_thread_affinity(cpu_sets, state);
    return answer(state, restored ? std::nullopt : std::optional(restored.error().message));
  }
  auto computed = compute_target(context, running_games);
  if (!computed) {
    // A pin that stays clear of the games outlives a plan that cannot be worked out.
    if (auto kept = revalidate_policy_thread_target(context, running_games, state.applied_ids))
      return apply_target(cpu_sets, state, *kept);
    auto restored = restore_policy_thread_affinity(cpu_sets, state);
    return answer(state, with_restore(computed.error().message, restored));
  }
  // The thread does not move while its processors stay clear of the games.
  if (computed->cpu_set_ids != state.applied_ids) {
    // A different plan alone is no reason to move: with {6, 7} applied and {4, 5} computed, {6, 7}
    // stays while no game uses it. With nothing applied yet this gives nullopt, and the computed
    // plan is used.
    if (auto kept = revalidate_policy_thread_target(context, running_games, state.applied_ids))
      return apply_target(cpu_sets, state, *kept);
  }
  return apply_target(cpu_sets, state, *computed);
}

}  // namespace kova::games::governor
