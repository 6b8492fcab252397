#include "games/fullscreen_compat/fullscreen_compat.h"

#include <limits>
#include <mutex>

#include "games/fullscreen_compat/compat_layer_registry.h"
#include "games/fullscreen_compat/fullscreen_snapshot.h"
#include "games/policy/policy_store.h"
#include "tweaks/registry_values.h"

namespace kova::games {
namespace {

using Held = std::lock_guard<std::mutex>;
using MaybeSnapshot = std::optional<FullscreenSnapshot>;

// Everything below runs with the fullscreen compat lock held by its caller.
class Transaction {
 public:
  Transaction(GamesContext& context, const GameEntry& game, const Held&) : context_(context), game_(game) {}

  Result<LayerValue> read() { return read_compat_layer(context_.platform.registry, game_.exe_path); }

  // Writes `next` only over `expected`, and checks that it reads back exactly.
  Result<void> guarded_replace(const LayerValue& expected, const LayerValue& next) {
    auto current = read();
    if (!current) return std::unexpected(current.error());
    if (*current != expected) return fail(kFullscreenChangedOutside);
    if (auto written = write_compat_layer(context_.platform.registry, game_.exe_path, next); !written) return written;
    auto back = read();
    if (!back) return std::unexpected(back.error());
    if (*back != next) return fail("全屏优化兼容性标记回读失败，保留快照待恢复");
    return {};
  }

  Result<MaybeSnapshot> load() { return load_fullscreen_snapshot(context_, game_); }
  Result<void> write(const FullscreenSnapshot& snapshot) { return write_fullscreen_snapshot(context_, game_, snapshot); }
  // The user's value is back: the keys our first change created go when empty, then
  // the snapshot, so a crash between the two leaves a snapshot that restores again.
  Result<void> remove() {
    if (auto kept = load(); kept && *kept) remove_created_compat_keys(context_.platform.registry, (*kept)->created_keys);
    return delete_fullscreen_snapshot(context_, game_);
  }

  std::vector<std::string> absent_keys() {
    return tweaks::absent_registry_keys(context_.platform.registry, platform::RegistryRoot::CurrentUser,
                                        compat_layer_key_chain());
  }

  FullscreenSnapshot pending(const LayerValue& original, const LayerValue& applied, std::uint64_t revision,
                             bool target, bool previous, std::vector<std::string> created) const {
    return {game_.id, game_.exe_path, original, applied, true, revision, target, previous, std::move(created)};
  }

  Result<void> commit(bool state) {
    auto snapshot = load();
    if (!snapshot) return std::unexpected(snapshot.error());
    if (!*snapshot) return {};
    if (has_fullscreen_token((*snapshot)->applied) == state) {
      return (*snapshot)->pending ? write((*snapshot)->settled()) : Result<void>();
    }
    return remove();
  }

  Result<void> restore_from(const FullscreenSnapshot& snapshot) {
    auto current = read();
    if (!current) return std::unexpected(current.error());
    if (*current == snapshot.original) return remove();
    if (*current != snapshot.applied) return fail(kFullscreenChangedOutside);
    if (auto put_back = guarded_replace(*current, snapshot.original); !put_back) return put_back;
    return remove();
  }

  // Step 5 of a save: the snapshot first, then the value.
  Result<void> change(bool disable, std::uint64_t revision) {
    auto snapshot = load();
    if (!snapshot) return std::unexpected(snapshot.error());
    auto current = read();
    if (!current) return std::unexpected(current.error());
    const bool holds = has_fullscreen_token(*current);
    if (!*snapshot) {
      if (holds == disable) return {};
      const LayerValue applied = fullscreen_layer_value(*current, disable);
      if (auto written = write(pending(*current, applied, revision, disable, holds, absent_keys())); !written)
        return written;
      return guarded_replace(*current, applied);
    }
    const FullscreenSnapshot& s = **snapshot;
    if (s.pending) return fail(kFullscreenChangePending);
    if (*current != s.original && *current != s.applied) return fail(kFullscreenChangedOutside);
    const LayerValue next = snapshot_value_for_state(s, disable);
    if (auto written = write(pending(s.original, s.applied, revision, disable, holds, s.created_keys)); !written)
      return written;
    if (next != *current) return guarded_replace(*current, next);
    return {};
  }

  // Puts the value and the snapshot file back as they were before the change.
  Result<void> roll_back(const MaybeSnapshot& before, const LayerValue& previous, const LayerValue& target,
                         bool disable, std::uint64_t revision) {
    auto current = read();
    if (!current) return std::unexpected(current.error());
    if (*current != previous && *current != target) return fail("兼容性标记已被外部修改，不覆盖外部设置");
    if (before) {
      auto marked = write(pending(before->original, before->applied, revision, disable, has_fullscreen_token(previous),
                                  before->created_keys));
      if (!marked) return marked;
    }
    if (*current != previous) {
      if (auto put_back = guarded_replace(*current, previous); !put_back) return put_back;
    }
    return before ? write(*before) : remove();
  }

  // Finishes a change cut short, forward when the policy was saved, else back.
  Result<void> finish(const FullscreenSnapshot& s, const RuntimePolicy& policy) {
    constexpr const char* kIncomplete = "全屏优化恢复记录不完整，保留快照并停止覆盖";
    if (!s.pending_revision) {
      if (s.pending_target || s.pending_previous) return fail(kIncomplete);
      return restore_from(s);
    }
    if (!s.pending_target || !s.pending_previous) return fail(kIncomplete);
    const std::uint64_t r = *s.pending_revision;
    const bool saved = r < std::numeric_limits<std::uint64_t>::max() && policy.revision == r + 1 &&
                       policy.disable_fullscreen_optimizations == *s.pending_target;
    if (!saved && policy.revision != r) return fail("全屏优化恢复记录与策略修订不一致，保留快照并停止覆盖");
    const bool state = saved ? *s.pending_target : *s.pending_previous;
    auto current = read();
    if (!current) return std::unexpected(current.error());
    if (*current != s.original && *current != s.applied) return fail(kFullscreenChangedOutside);
    const LayerValue& wanted = snapshot_value_for_state(s, state);
    if (*current != wanted) {
      if (saved) return fail("全屏优化已保存的策略与兼容性标记不一致，保留快照并停止覆盖");
      if (auto put_back = guarded_replace(*current, wanted); !put_back) return put_back;
    }
    return commit(state);
  }

 private:
  GamesContext& context_;
  const GameEntry& game_;
};

}  // namespace

Result<RuntimePolicy> save_policy_with_fullscreen_compat(GamesContext& context, const GameEntry& game, bool disable,
                                                         RuntimePolicy policy) {
  Held held(context.state.fullscreen_compat_lock);
  Transaction tx(context, game, held);
  auto stored = load_game_policy(context, game.id);
  if (!stored) return std::unexpected(stored.error());
  const std::uint64_t revision = stored->revision;
  auto before = tx.load();
  if (!before) return std::unexpected(before.error());
  if (*before && (*before)->pending) return fail(kFullscreenChangePending);
  auto previous = tx.read();
  if (!previous) return std::unexpected(previous.error());
  const LayerValue target =
      *before ? snapshot_value_for_state(**before, disable) : fullscreen_layer_value(*previous, disable);

  Result<RuntimePolicy> saved = [&]() -> Result<RuntimePolicy> {
    if (auto changed = tx.change(disable, revision); !changed) return std::unexpected(changed.error());
    return save_game_policy(context, std::move(policy));
  }();
  if (!saved) {
    const std::string failure = saved.error().message;
    if (auto undone = tx.roll_back(*before, *previous, target, disable, revision); !undone) {
      return fail(failure + "；全屏优化恢复失败，保留快照并阻止后续写入: " + undone.error().message);
    }
    return fail(failure + "；全屏优化更改已撤回");
  }
  if (auto committed = tx.commit(disable); !committed) {
    return fail("策略已保存，但全屏优化快照提交失败；保留恢复记录，停止后续写入: " + committed.error().message);
  }
  return saved;
}

Result<bool> fullscreen_compat_status(GamesContext& context, const GameEntry& game) {
  Held held(context.state.fullscreen_compat_lock);
  Transaction tx(context, game, held);
  auto snapshot = tx.load();
  if (!snapshot) return std::unexpected(snapshot.error());
  if (*snapshot && (*snapshot)->pending) {
    auto policy = load_game_policy(context, game.id);
    if (!policy) return std::unexpected(policy.error());
    if (auto finished = tx.finish(**snapshot, *policy); !finished) {
      return fail(std::string(kFullscreenChangePending) + ": " + finished.error().message);
    }
  }
  auto current = tx.read();
  if (!current) return std::unexpected(current.error());
  return has_fullscreen_token(*current);
}

Result<void> restore_fullscreen_compat(GamesContext& context, const GameEntry& game) {
  Held held(context.state.fullscreen_compat_lock);
  Transaction tx(context, game, held);
  auto snapshot = tx.load();
  if (!snapshot) return std::unexpected(snapshot.error());
  if (!*snapshot) return {};
  return tx.restore_from(**snapshot);
}

}  // namespace kova::games
