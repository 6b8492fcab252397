#include "tweaks/transactions.h"

#include "core/text.h"
#include "tweaks/anti_cheat_scan.h"
#include "tweaks/elevation.h"
#include "tweaks/registry_values.h"
#include "tweaks/measured/timer_precision.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/tweak_registry.h"

namespace kova::tweaks {
namespace {

std::string id_of(Tweak& tweak) { return std::string(tweak.definition().id); }

// A disable whose change read back is a success; the records it could not remove are
// named in "snapshot_cleanup_error" and go with the next prune.
json::Value with_cleanup(json::Value reply, const Result<void>& pruned) {
  if (!pruned) reply.push("snapshot_cleanup_error", json::Value(pruned.error().message));
  return reply;
}

// A record whose values were put back and read back, but that could not be removed,
// is marked finished, so that a later apply takes it for stale rather than for the
// original of a change still in place.
// A prune that failed may have removed this record all the same: only one still
// there is marked.
void mark_restored_record(TweakContext& context, const std::string& snapshot_id, const Result<void>& removed) {
  if (removed) return;
  if (auto record = load_tweak_snapshot(context, snapshot_id); record && record->kind == SnapshotKind::ApplyOriginal)
    (void)mark_tweak_snapshot_finished(context, snapshot_id, &*record);
}

// Before an off or a revert writes, its record stands as the original again, so that
// a restore cut short is finished by the next off rather than taken for the user's.
Result<void> begin_restore(TweakContext& context, Tweak& tweak, const Snapshot& snapshot) {
  if (auto reopened = reopen_tweak_snapshot(context, snapshot, !tweak.restores_in_one_write()); !reopened)
    return fail(id_of(tweak) + " 恢复前无法更新快照 " + snapshot.id + ": " + reopened.error().message);
  return {};
}

}  // namespace

Error rollback_failed_apply(TweakContext& context, Tweak& tweak, const json::Value& recorded,
                            const std::string& snapshot_id, const std::string& message) {
  std::optional<std::string> reason;
  if (auto restored = tweak.restore_snapshot(recorded); !restored) {
    reason = restored.error().message;
    // A restore that could not write (a full disk under the tweak's own document)
    // after an apply that put itself back: the recorded state reads back exactly, so
    // the snapshot records no change and must not pass for one.
    if (auto again = probe_fully(tweak); again && !again->applied && again->original_value == recorded)
      reason.reset();
  } else if (auto again = probe_fully(tweak); !again) {
    reason = again.error().message;
  } else if (again->applied) {
    reason = "自动回滚后仍处于开启状态";
  }
  if (!reason) {
    // Neither a new record nor an unfinished one has a mark.
    (void)delete_tweak_snapshot(context, snapshot_id, false);
    return Error{message + "。已自动回滚。"};
  }
  return Error{message + "；自动回滚失败: " + *reason + "。快照 " + snapshot_id + " 已保留供重试。"};
}

Result<std::string> run_tweak_apply_transaction(TweakContext& context, Tweak& tweak, const TweakTransactionLock&) {
  const std::string id = id_of(tweak);
  // A read-only tweak is never written, so a snapshot of it could never be restored
  // or cleaned up: refuse before one exists.
  if (tweak.definition().readonly) {
    auto refused = tweak.apply();
    return fail(id + " 未执行写入：" + (refused ? std::string("只读检测项") : refused.error().message));
  }
  // A folder that cannot be listed may hold the original: nothing is written over it.
  const SnapshotFolder folder = read_snapshot_folder(context);
  if (folder.listing_error) return fail(id + " " + kSnapshotFolderUnreadablePrefix + *folder.listing_error);
  // An unfinished record is what an apply, an off or a revert that did not finish
  // left: it holds the values from before the first change, whatever the tweak reads
  // now, so it stays the record and no snapshot is taken of the half-made state. A
  // service's configuration is not taken over that way: its record is put back first.
  const std::optional<Snapshot> original = find_original_snapshot(folder.readable, tweak);
  if (original && is_service_tweak_id(id)) return fail(id + " 尚有原值恢复记录，请先恢复该快照；未执行新的写入");
  // A probe with a refused read knows nothing to record or to take a record for stale.
  auto probe = probe_fully(tweak);
  if (!probe) return fail(probe.error());
  if (probe->applied) return fail(id + " 已经处于开启状态，未重复写入或覆盖原始快照");
  if (id == kTimerPrecisionId) {
    if (auto ready = check_timer_apply_ready(probe->current_value); !ready) return fail(ready.error());
  }
  // Finished records of a tweak that reads as off are stale: the setting went back
  // outside Kova, or a clean-up failed. The present state is recorded and they go.
  const std::vector<std::string> stale = original ? std::vector<std::string>() : finished_snapshot_ids(folder.readable, id);
  const json::Value& recorded = original ? original->original_value : probe->original_value;
  if (auto valid = tweak.validate_snapshot(recorded); !valid) return fail(valid.error());
  auto sid = original ? Result<std::string>(original->id)
                      : create_tweak_snapshot(context, id, recorded, SnapshotKind::ApplyOriginal,
                                              highest_record_order(folder));
  if (!sid) return fail(sid.error());
  // A stale record whose removal fails is tried again by the next apply or disable.
  for (const auto& old : stale) (void)delete_tweak_snapshot(context, old);
  // The rollback goes back to the record: over an unfinished one that is the state
  // before the change it half made, not what that change left.
  const auto roll_back = [&](const std::string& message) {
    return fail(rollback_failed_apply(context, tweak, recorded, *sid, message));
  };

  if (auto applied = tweak.apply_with_snapshot(recorded); !applied) {
    if (applied.error().needs_rollback) return roll_back(id + " 应用失败: " + applied.error().message);
    // Nothing was written: an earlier record still stands for what its change left.
    if (original) return fail(id + " 未执行写入：" + applied.error().message);
    if (auto deleted = delete_tweak_snapshot(context, *sid, false); !deleted)
      return fail(id + " 未执行写入：" + applied.error().message + "；快照清理失败：" + deleted.error().message);
    return fail(id + " 未执行写入：" + applied.error().message);
  }
  auto verified = tweak.verify_applied();
  if (!verified) return roll_back(id + " 应用后回读验证失败: " + verified.error().message);
  if (!*verified) return roll_back(id + " 应用后回读验证未通过");
  // Until its mark is made the record would stand as the original if the setting
  // were later changed back outside Kova: an apply that cannot say it finished is undone.
  if (auto marked = mark_tweak_snapshot_finished(context, *sid, original ? &*original : nullptr); !marked)
    return roll_back(id + " 应用完成标记写入失败: " + marked.error().message);
  return std::move(*sid);
}

Result<TweakProbe> probe_tweak_by_id(TweakContext& context, const std::string& id) {
  auto tweak = find_tweak(build_tweak_registry(context), id);
  if (!tweak) return fail("未知 tweak: " + text::excerpt(id));
  return probe_fully(*tweak);
}

Result<json::Value> apply_tweak_by_id(TweakContext& context, const std::string& id) {
  if (is_retired_network_tweak(id)) return fail(kRetiredNetworkTweak);
  auto tweak = find_tweak(build_tweak_registry(context), id);
  if (!tweak) return fail("未知 tweak: " + text::excerpt(id));
  if (auto admin = check_admin_rights(context.platform.security); !admin) return fail(admin.error());
  const AntiCheatEnvironment env = scan_anti_cheat_processes(context.platform.processes);
  const auto held = lock_tweak_transactions(context);
  auto sid = run_tweak_apply_transaction(context, *tweak, held);
  if (!sid) return fail(sid.error());
  return json::Value::map({{"anti_cheat_env", anti_cheat_json(env)},
                           {"applied", true},
                           {"requires_reboot", tweak->definition().requires_reboot},
                           {"snapshot_id", *sid}});
}

Result<void> revert_tweak_snapshot(TweakContext& context, const std::string& snapshot_id) {
  if (auto admin = check_admin_rights(context.platform.security); !admin) return fail(admin.error());
  const auto held = lock_tweak_transactions(context);
  auto snapshot = load_tweak_snapshot(context, snapshot_id);
  if (!snapshot) return fail(snapshot.error());
  auto tweak = find_tweak(build_tweak_registry(context), snapshot->tweak_id);
  if (!tweak) return fail("找不到 tweak 实现: " + snapshot->tweak_id);
  if (auto valid = tweak->validate_snapshot(snapshot->original_value); !valid) return fail(valid.error());
  const bool expect_on = snapshot->kind == SnapshotKind::PreDefaultReset;
  bool stale = false;
  if (!expect_on && snapshot->is_finished()) {
    auto now = probe_fully(*tweak);
    if (!now) return fail(now.error());
    stale = !now->applied;
  }
  // A stale record holds values older than the user's own since: it is no revert. A
  // service's restore refuses it itself, naming the outside change.
  if (stale && !is_service_tweak_id(snapshot->tweak_id)) return fail(snapshot->tweak_id + kStaleRecordRefusal);
  if (!stale) {
    if (auto begun = begin_restore(context, *tweak, *snapshot); !begun) return fail(begun.error());
  }
  if (auto restored = tweak->restore_snapshot(snapshot->original_value); !restored) return fail(restored.error());
  auto probe = probe_fully(*tweak);
  if (!probe) return fail(probe.error());
  if (probe->applied != expect_on)
    return fail(snapshot->tweak_id + " 回滚后未恢复到预期的" + (expect_on ? "开启" : "关闭") + "状态，已保留快照供重试");
  // Its mark went when the restore began; a stale service record is never restored.
  auto removed = delete_tweak_snapshot(context, snapshot->id, false);
  mark_restored_record(context, snapshot->id, removed);
  return removed;
}

Error rollback_failed_default_reset(TweakContext& context, Tweak& tweak, const TweakProbe& probe,
                                    const std::string& recovery_id, const std::string& message) {
  std::optional<std::string> reason;
  if (auto restored = tweak.restore_snapshot(probe.original_value); !restored) {
    reason = restored.error().message;
  } else if (auto again = probe_fully(tweak); !again) {
    reason = again.error().message;
  } else if (!again->applied) {
    reason = "恢复默认值失败后，原开启状态也未能恢复";
  }
  if (!reason) {
    (void)delete_tweak_snapshot(context, recovery_id, false);
    return Error{message + "。已恢复操作前状态。"};
  }
  return Error{message + "；恢复操作前状态失败: " + *reason + "。快照 " + recovery_id + " 已保留供重试。"};
}

Result<json::Value> disable_tweak(TweakContext& context, const std::string& id, bool allow_default_reset) {
  auto tweak = find_tweak(build_tweak_registry(context), id);
  if (!tweak) return fail("未知 tweak: " + text::excerpt(id));
  const auto held = lock_tweak_transactions(context);
  auto probe = probe_fully(*tweak);
  if (!probe) return fail(probe.error());
  const SnapshotFolder folder = read_snapshot_folder(context);
  // An off or an apply cut short leaves its record unfinished, and the setting half
  // made may well read as off: the record is put back all the same. Otherwise the
  // tweak goes back to the record of the apply that turned it on.
  std::optional<Snapshot> snapshot = find_original_snapshot(folder.readable, *tweak);
  if (!probe->applied && !snapshot) return json::Value::map({{"applied", false}, {"mode", "unchanged"}});
  if (auto admin = check_admin_rights(context.platform.security); !admin) return fail(admin.error());
  // A folder that cannot be listed may hold the record: nothing is reset over it.
  if (folder.listing_error) return fail(id + " " + kSnapshotFolderUnreadablePrefix + *folder.listing_error);
  if (!snapshot) snapshot = find_newest_restorable_snapshot(folder.readable, *tweak);
  if (snapshot) {
    if (auto begun = begin_restore(context, *tweak, *snapshot); !begun) return fail(begun.error());
    if (auto restored = tweak->restore_snapshot(snapshot->original_value); !restored) return fail(restored.error());
    auto again = probe_fully(*tweak);
    if (!again) return fail(again.error());
    if (again->applied) return fail(id + " 回滚后仍处于开启状态，原始快照已保留供重试");
    // A service tweak holds one record at a time; any other tweak drops every record
    // it read, the restored one with those its apply passed over.
    if (is_service_tweak_id(id)) {
      auto removed = delete_tweak_snapshot(context, snapshot->id, false);
      mark_restored_record(context, snapshot->id, removed);
      if (!removed) return fail(removed.error());
      return json::Value::map({{"applied", false}, {"mode", "exact_snapshot"}});
    }
    const Result<void> pruned = prune_tweak_snapshots(context, folder, id);
    mark_restored_record(context, snapshot->id, pruned);
    return with_cleanup(json::Value::map({{"applied", false}, {"mode", "exact_snapshot"}}), pruned);
  }

  // A damaged record of the original values is named rather than passed over as if
  // no record had ever been taken.
  const UnreadableSnapshot* damaged = find_newest_unreadable_snapshot(folder, id);
  const std::string no_record = damaged ? " " + unreadable_snapshot_text(*damaged) : std::string(" 没有原始快照");
  if (!tweak->supports_default_reset())
    return fail(id + no_record + "，且无法安全推断此前设置；为避免覆盖用户配置，已拒绝关闭");
  const std::string label(tweak->reset_label());
  if (!allow_default_reset) return fail(id + no_record + "，需要用户确认后恢复" + label);
  if (auto valid = tweak->validate_snapshot(probe->original_value); !valid) return fail(valid.error());
  auto rid = create_tweak_snapshot(context, id, probe->original_value, SnapshotKind::PreDefaultReset,
                                   highest_record_order(folder));
  if (!rid) return fail(rid.error());
  if (auto reset = tweak->reset_to_default(); !reset)
    return fail(rollback_failed_default_reset(context, *tweak, *probe, *rid,
                                              id + " 恢复" + label + "失败: " + reset.error().message));
  auto reverted = tweak->verify_reverted();
  if (!reverted)
    return fail(rollback_failed_default_reset(context, *tweak, *probe, *rid,
                                              id + " 恢复" + label + "后无法回读: " + reverted.error().message));
  if (!*reverted)
    return fail(rollback_failed_default_reset(context, *tweak, *probe, *rid, id + " 恢复" + label + "后回读验证未通过"));
  // The reset was taken without the records read above, which the tweak could not
  // restore. A record that could not be read then is kept and named, and stands as
  // the original from now on: Windows' defaults are not the user's setting, so once
  // it reads again the off puts it back.
  for (const auto& unread : folder.unreadable)
    if (unread.tweak_id == id) (void)reopen_unreadable_snapshot(context, unread);
  return with_cleanup(
      json::Value::map({{"applied", false}, {"mode", "windows_default"}, {"recovery_snapshot_id", *rid}}),
      prune_tweak_snapshots(context, folder, id));
}

}  // namespace kova::tweaks
