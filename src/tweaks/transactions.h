#pragma once
// The only code that changes the system through a tweak: record the state first,
// change it, read it back, undo automatically when the read-back fails, and keep the
// record whenever the undo cannot be verified. The entry points take the tweak
// transaction lock themselves.
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "tweaks/tweak.h"
#include "tweaks/tweak_context.h"

namespace kova::tweaks {

inline constexpr const char* kRetiredNetworkTweak = "此网卡优化已下线；旧设置仍可通过快照恢复";
// Network tweaks no longer applied anew; their snapshots can still be reverted.
inline bool is_retired_network_tweak(std::string_view id) {
  return id == "nic_interrupt_moderation_medium" || id == "rss_queue_count";
}

// Appended to the tweak id when a revert is asked of a stale record.
inline constexpr const char* kStaleRecordRefusal =
    " 的恢复记录早于当前设置：设置已在本工具之外更改，恢复会以旧值覆盖用户此后的设置；未执行写入";

// One tweak on, with an "ApplyOriginal" snapshot: the snapshot id, or a message.
// The caller holds the transaction lock (the one-click apply holds it for its batch).
Result<std::string> run_tweak_apply_transaction(TweakContext& context, Tweak& tweak, const TweakTransactionLock& held);
// Always a message: `message` plus whether the values `recorded` (those of the record
// `snapshot_id`) came back. The record goes once they did.
Error rollback_failed_apply(TweakContext& context, Tweak& tweak, const json::Value& recorded,
                            const std::string& snapshot_id, const std::string& message);
Error rollback_failed_default_reset(TweakContext& context, Tweak& tweak, const TweakProbe& probe,
                                    const std::string& recovery_id, const std::string& message);

// The probe behind "tweak_probe": reads only, needs no elevation.
Result<TweakProbe> probe_tweak_by_id(TweakContext& context, const std::string& id);
// The single apply behind "tweak_apply": {"anti_cheat_env", "applied", "requires_reboot", "snapshot_id"}.
Result<json::Value> apply_tweak_by_id(TweakContext& context, const std::string& id);
Result<void> revert_tweak_snapshot(TweakContext& context, const std::string& snapshot_id);
// {"applied": false, "mode", ["recovery_snapshot_id"]}.
Result<json::Value> disable_tweak(TweakContext& context, const std::string& id, bool allow_default_reset);

}  // namespace kova::tweaks
