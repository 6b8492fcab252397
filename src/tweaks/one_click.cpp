#include "tweaks/one_click.h"

#include "tweaks/elevation.h"
#include "tweaks/registry_values.h"
#include "tweaks/transactions.h"
#include "tweaks/tweak_registry.h"

namespace kova::tweaks {

Result<json::Value> apply_all_tweaks(TweakContext& context) {
  if (auto admin = check_admin_rights(context.platform.security); !admin) return fail(admin.error());
  json::Value applied = json::Value::array();
  json::Value failed = json::Value::array();
  json::Value skipped = json::Value::array();
  // One batch: no single apply, revert or disable interleaves with it.
  const auto held = lock_tweak_transactions(context);
  for (auto& tweak : build_tweak_registry(context)) {
    const TweakDefinition& d = tweak->definition();
    // The retired network tweaks stay out silently rather than reported as refused.
    if (!d.one_click || is_retired_network_tweak(d.id)) continue;
    const std::string id(d.id);
    auto probe = probe_fully(*tweak);
    if (!probe) {
      failed.push_back(json::Value::map({{"error", probe.error().message}, {"id", id}}));
      continue;
    }
    if (probe->applied) {
      skipped.push_back(json::Value::map({{"id", id}, {"reason", kAlreadyOptimal}}));
      continue;
    }
    if (auto sid = run_tweak_apply_transaction(context, *tweak, held))
      applied.push_back(json::Value::map({{"id", id}, {"snapshot_id", *sid}}));
    else
      failed.push_back(json::Value::map({{"error", sid.error().message}, {"id", id}}));
  }
  return json::Value::map({{"applied", std::move(applied)}, {"failed", std::move(failed)}, {"skipped", std::move(skipped)}});
}

}  // namespace kova::tweaks
