/*
 * Prepares the baseline of a comparison, then brings the tweak back afterwards. The first
 * function's answer is what the second expects as `wanted_on`; nothing here stores it, so the
 * caller must keep it. Writes go through the transactions, which take the non-recursive lock
 * themselves, so callers must not hold it.
 */
#include "tweaks/tweak_comparison.h"

#include "core/text.h"
#include "tweaks/elevation.h"
#include "tweaks/registry_values.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/transactions.h"
#include "tweaks/tweak_registry.h"

namespace kova::tweaks {

Result<bool> compare_prepare_tweak(TweakContext& context, const std::string& id) {
  auto tweak = find_tweak(build_tweak_registry(context), id);
  if (!tweak) return fail("未知 tweak: " + text::excerpt(id));
  if (tweak->definition().id != kComparedTweakId) return fail(id + " 不支持帧性能前后差异测试");
  if (auto admin = check_admin_rights(context.platform.security); !admin) return fail(admin.error());
  auto probe = probe_fully(*tweak);
  if (!probe) return fail(probe.error());
  // False is a success: the tweak was already off, and nothing is written.
  if (!probe->applied) return false;
  // The test never turns off a tweak whose original state it cannot put back exactly.
  if (!find_newest_restorable_snapshot(list_tweak_snapshots(context), *tweak))
    return fail(id + " 当前已开启但没有 Brumel 原始快照；为避免破坏用户设置，暂不能执行差异测试");
  // The last argument withholds permission for a default reset.
  if (auto off = disable_tweak(context, id, false); !off) return fail(off.error());
  return true;
}

Result<void> compare_restore_original(TweakContext& context, const std::string& id, bool wanted_on) {
  if (!wanted_on) {
    if (auto off = disable_tweak(context, id, false); !off) return fail(off.error());
  } else {
    auto probe = probe_tweak_by_id(context, id);
    if (!probe) return fail(probe.error());
    if (!probe->applied) {
      if (auto on = apply_tweak_by_id(context, id); !on) return fail(on.error());
    }
  }
  // Probed again even when no write was needed, so success always rests on a fresh reading.
  auto probe = probe_tweak_by_id(context, id);
  if (!probe) return fail(probe.error());
  if (probe->applied != wanted_on) return fail(id + " 测试结束后未恢复操作前状态");
  return {};
}

}  // namespace kova::tweaks
