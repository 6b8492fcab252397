/*
 * Checks manual edits against a scheme's setting inventory and writes them into a copy that is not
 * active. Resolving an edit takes the subgroup and setting GUID from the inventory entry, and the
 * ordered pairs are tested after the whole batch has been resolved. The write step reads the
 * copy's own inventory and runs the same checks again before its first write, so edits validated
 * against the source must also fit the copy. A failure during the writes leaves the earlier ones
 * in the copy, and the caller has to deal with it.
 */
#include "power_plan/edit_validation.h"

#include <algorithm>

#include "power_plan/inventory_reader.h"
#include "power_plan/scheme_access.h"
#include "power_plan/setting_classification.h"

namespace kova::power_plan {
namespace {

using platform::win32::kSuccess;

// Settings whose values must stay ordered, by setting GUID (lower, upper).
struct BoundPair {
  const char* lower;
  const char* upper;
  // Opens the error message when the pair is out of order or incomplete.
  const char* label;
};
// GUIDs are matched as plain text, so a pair takes effect for entries spelled in this lower-case
// form. The battery levels form a chain: the reserve level is the upper end of one pair and the
// lower end of the next, so an edit to it tests both.
constexpr BoundPair kBoundPairs[] = {
    {"893dee8e-2bef-41e0-89c6-b55d0929964c", "bc5038f7-23e0-4960-96da-33abaf5935ec", "最低/最高处理器状态"},
    {"893dee8e-2bef-41e0-89c6-b55d0929964d", "bc5038f7-23e0-4960-96da-33abaf5935ed", "类别 1 最低/最高状态"},
    {"893dee8e-2bef-41e0-89c6-b55d0929964e", "bc5038f7-23e0-4960-96da-33abaf5935ee", "类别 2 最低/最高状态"},
    {"0cc5b647-c1df-4637-891a-dec35c318583", "ea062031-0e34-4ff1-9b6d-eb1059334028", "核心停泊最小/最大比例"},
    {"0cc5b647-c1df-4637-891a-dec35c318584", "ea062031-0e34-4ff1-9b6d-eb1059334029", "类别 1 停泊最小/最大比例"},
    {"12a0ab44-fe28-4fa9-b3bd-4b64f44960a6", "06cadf0e-64ed-448a-8927-ce7bf90eb35d", "性能降低/提升阈值"},
    {"12a0ab44-fe28-4fa9-b3bd-4b64f44960a7", "06cadf0e-64ed-448a-8927-ce7bf90eb35e", "类别 1 降低/提升阈值"},
    {"4b92d758-5a24-4851-a470-815d78aee119", "7b224883-b3cc-4d79-819f-8374152cbe7c", "空闲降级/升级阈值"},
    {"9a66d8d7-4ff7-4ef9-b5a2-5a326ca2a469", "f3c5027d-cd16-4930-aa6b-90db844a8f00", "关键/保留电池电量"},
    {"f3c5027d-cd16-4930-aa6b-90db844a8f00", "8183ba9a-e910-48da-8769-14ae6dc1170a", "保留/低电池电量"},
    {"f1fbfde2-a960-4165-9f88-50667911ce96", "aded5e82-b909-4619-9949-f5d71dac0bcb", "变暗/正常显示亮度"},
};

// Returns a reference into `entry`, which must outlive its use. The value is empty when the
// inventory has none for that supply.
const std::optional<std::uint32_t>& value_for(const SettingEntry& entry, Supply supply) {
  return supply == Supply::ac ? entry.ac : entry.dc;
}

// The flag, the status text and both error fields must agree; an entry that was read with an error
// is refused even if it is marked editable.
bool editable(const SettingEntry& entry) {
  return entry.editable && entry.manual_status == "editable" && !entry.error && !entry.metadata_error;
}

// Pairs that no edit touches are skipped, so a scheme already out of order elsewhere does not
// block an unrelated edit. AC and DC are compared separately.
Result<void> check_bound_pairs(const std::vector<ResolvedEdit>& resolved, const std::vector<SettingEntry>& entries) {
  for (const auto& pair : kBoundPairs) {
    for (const Supply supply : {Supply::ac, Supply::dc}) {
      const auto touching = std::find_if(resolved.begin(), resolved.end(), [&](const ResolvedEdit& e) {
        return e.supply == supply && (e.guid == pair.lower || e.guid == pair.upper);
      });
      if (touching == resolved.end()) continue;
      // Both ends are looked up in the subgroup of the touching edit. With a stored minimum of 5
      // and maximum of 100, an edit of the maximum to 50 compares 5 with 50 and passes; a minimum
      // of 60 in the same batch makes it 60 against 50 and fails. Equal values pass, and a missing
      // end fails.
      const auto lower = effective_edit_value(resolved, supply, touching->subgroup, entries, pair.lower);
      const auto upper = effective_edit_value(resolved, supply, touching->subgroup, entries, pair.upper);
      if (!lower || !upper || *lower > *upper) return fail(std::string(pair.label) + "依赖不完整或下限大于上限");
    }
  }
  return {};
}

}  // namespace

Result<ResolvedEdit> resolve_power_edit(const Edit& edit, std::set<std::pair<std::string, Supply>>& seen,
                                        const std::vector<SettingEntry>& entries) {
  // The key and supply together form the identity, so one key may appear once for AC and once for
  // DC.
  if (!seen.insert({edit.key, edit.supply}).second) return fail("不允许重复设置键");
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const SettingEntry& e) { return e.key == edit.key; });
  if (entry == entries.end()) return fail("未知设置：" + edit.key);
  if (!editable(*entry)) return fail(entry->name + "：" + entry->manual_reason);
  // `expected` guards against a stale view: if the user saw 80 and the entry now holds 70, the
  // edit is refused. An entry without a value for this supply also counts as changed.
  if (value_for(*entry, edit.supply) != edit.expected) return fail(entry->name + " 原值已变化，请刷新清单");
  // Blocked values are a separate list, so a value can satisfy entry_value_allowed and still be
  // refused.
  const bool blocked = std::find(entry->blocked_values.begin(), entry->blocked_values.end(), edit.value) !=
                       entry->blocked_values.end();
  if (!entry_value_allowed(*entry, edit.value) || blocked)
    return fail(entry->name + " 不在本机声明的合法值域内");
  return ResolvedEdit{edit.key, entry->subgroup_guid, entry->guid, edit.expected, edit.value, edit.supply};
}

std::optional<std::uint32_t> effective_edit_value(const std::vector<ResolvedEdit>& pending, Supply supply,
                                                  const std::string& subgroup,
                                                  const std::vector<SettingEntry>& entries,
                                                  const std::string& guid) {
  // Pending edits come first because they will replace the stored value. The result is empty if
  // neither list has the setting in this subgroup, or if the entry has no value for the supply.
  for (const auto& edit : pending)
    if (edit.supply == supply && edit.guid == guid && edit.subgroup == subgroup) return edit.value;
  for (const auto& entry : entries)
    if (entry.guid == guid && entry.subgroup_guid == subgroup) return value_for(entry, supply);
  return std::nullopt;
}

Result<std::vector<ResolvedEdit>> validate_power_edits(const std::vector<Edit>& edits,
                                                       const std::vector<SettingEntry>& entries) {
  if (edits.size() > 2 * entries.size()) return fail("修改数量超过完整清单");
  std::set<std::pair<std::string, Supply>> seen;
  std::vector<ResolvedEdit> resolved;
  resolved.reserve(edits.size());
  for (const auto& edit : edits) {
    auto one = resolve_power_edit(edit, seen, entries);
    if (!one) return fail(one.error());
    resolved.push_back(std::move(*one));
  }
  // The pairs wait until all edits are resolved, so the order of the edits does not matter.
  // Raising a minimum from 5 to 60 and a maximum from 50 to 80 is valid, although 60 exceeds the
  // old maximum.
  if (auto pairs = check_bound_pairs(resolved, entries); !pairs) return fail(pairs.error());
  return resolved;
}

// Runs the full validation again, so the expected values must also match the entries given here,
// not just the identities.
Result<void> revalidate_resolved_edits(const std::vector<ResolvedEdit>& resolved,
                                       const std::vector<SettingEntry>& entries) {
  std::vector<Edit> edits;
  edits.reserve(resolved.size());
  for (const auto& r : resolved) edits.push_back({r.key, r.supply, r.expected, r.value});
  auto again = validate_power_edits(edits, entries);
  if (!again) return fail(again.error());
  // validate_power_edits returns one result per edit in the same order, which is why index `i`
  // refers to the same edit in both lists.
  for (std::size_t i = 0; i < resolved.size(); ++i)
    if ((*again)[i].subgroup != resolved[i].subgroup || (*again)[i].guid != resolved[i].guid)
      return fail("设置键与子组/GUID 身份不一致");
  return {};
}

Result<std::vector<PowerPlanChange>> write_edits_to_inactive_copy(
    platform::PowerSchemes& power, const Guid& copy, const std::vector<ResolvedEdit>& resolved,
    const EfficiencyClassReader& efficiency_classes) {
  auto active = read_active_scheme(power);
  if (!active) return fail(active.error());
  if (active->guid == scheme_guid_text(copy)) return fail("手动写入仅允许发生在未激活的事务副本");
  auto inventory = read_setting_inventory(power, copy, efficiency_classes);
  if (!inventory) return fail(inventory.error());
  // An inventory with any error refuses the whole batch before the first write, and the joined
  // text shows the caller all of them.
  if (!inventory->errors.empty()) {
    std::string joined;
    for (const auto& line : inventory->errors) joined += (joined.empty() ? "" : "; ") + line;
    return fail(joined);
  }
  if (auto valid = revalidate_resolved_edits(resolved, inventory->settings); !valid) return fail(valid.error());

  std::vector<PowerPlanChange> changes;
  for (const auto& edit : resolved) {
    auto subgroup = parse_subgroup_key(edit.subgroup);
    if (!subgroup) return fail(subgroup.error());
    auto setting = validate_scheme_guid(edit.guid);
    if (!setting) return fail(setting.error());
    // A missing subgroup is passed to the power calls as a null pointer.
    const Guid* group = *subgroup ? &**subgroup : nullptr;
    const bool ac = edit.supply == Supply::ac;
    const auto written = ac ? power.write_ac_value_index(&copy, group, &*setting, edit.value)
                            : power.write_dc_value_index(&copy, group, &*setting, edit.value);
    if (written != kSuccess) return fail(edit.key + " 写入失败: " + std::to_string(written));
    std::uint32_t read_back = 0;
    const auto read = ac ? power.read_ac_value_index(&copy, group, &*setting, &read_back)
                         : power.read_dc_value_index(&copy, group, &*setting, &read_back);
    // Resets the value so that the message below does not show whatever a failed read left behind.
    if (read != kSuccess) read_back = 0;
    // A successful return code is not enough; the stored value must equal the requested one.
    if (read != kSuccess || read_back != edit.value)
      return fail(edit.key + " 回读失败: " + std::to_string(read) + "，目标 " + std::to_string(edit.value) +
                  "，实际 " + std::to_string(read_back));
    // DC edits are written and read back too but add no row: two AC edits and one DC edit give two
    // rows. An empty result therefore does not mean that nothing was written.
    if (ac) changes.push_back({edit.key, edit.expected, edit.value, read_back});
  }
  return changes;
}

}  // namespace kova::power_plan
