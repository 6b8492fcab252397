#include "tweaks/tweak_status.h"

#include "tweaks/registry_values.h"

namespace kova::tweaks {
namespace {

struct TestRule {
  TestProtocol protocol;
  bool available;
  const char* button;
  const char* hint;
};

// First match wins: a read-only entry cannot be tested, a change that needs a restart
// is checked after it, the one change the comparison accepts is compared, and the
// timer is measured directly.
TestRule test_rule(const TweakDefinition& entry) {
  if (entry.readonly) return {TestProtocol::Unavailable, false, nullptr, nullptr};
  if (entry.requires_reboot)
    return {TestProtocol::CrossReboot, true, "重启后验证", "应用后重启电脑，工具会在下次启动时回读结果。"};
  if (entry.id == "visual_effects_perf")
    return {TestProtocol::PerformanceComparison, true, "测试前后差异",
            "只测试当前这一项；当前游戏运行时先采集基线，再应用并复测，结束后恢复原状态。"};
  if (entry.id == "timer_precision") return {TestProtocol::DirectMeasure, true, nullptr, nullptr};
  return {TestProtocol::StateValidation, true, "验证状态", "只读取并回读当前系统状态，不会修改设置。"};
}

std::optional<std::string> text_or_null(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

TweakStatus status_row(const TweakCatalogEntry& entry, TweakRegistry& registry, const SnapshotFolder& snapshots) {
  const TweakDefinition& d = entry.definition;
  TweakStatus row;
  row.id = d.id;
  row.name = d.name;
  row.summary = d.summary;
  row.source_url = d.source_url;
  row.evidence_level = d.evidence_level;
  row.one_click = d.one_click;
  row.implemented = entry.implemented;
  row.risk = d.risk;
  row.requires_reboot = d.requires_reboot;
  row.anti_cheat_safe = d.anti_cheat_safe;
  row.readonly = d.readonly;

  Tweak* tweak = nullptr;
  for (auto& t : registry)
    if (t->definition().id == d.id) {
      tweak = t.get();
      break;
    }
  if (tweak) {
    if (auto probed = probe_fully(*tweak)) {
      row.applied = probed->applied;
      row.current_value = std::move(probed->current_value);
    } else {
      row.probe_error = probed.error().message;
    }
    // An unfinished record is the tweak's revert whatever it reads; a finished one only
    // while the tweak reads as on, or while its state is unknown: read as off, the
    // setting has moved since and the record is stale.
    const bool unfinished = find_original_snapshot(snapshots.readable, *tweak).has_value();
    row.unfinished_change = unfinished && row.applied == false;
    row.can_revert = unfinished || (row.applied != false && find_newest_restorable_snapshot(snapshots.readable, *tweak));
    if (!row.can_revert) {
      if (snapshots.listing_error)
        row.snapshot_error = kSnapshotFolderUnreadablePrefix + *snapshots.listing_error;
      else if (const auto* damaged = find_newest_unreadable_snapshot(snapshots, d.id))
        row.snapshot_error = unreadable_snapshot_text(*damaged);
    }
    row.can_reset_to_default = tweak->supports_default_reset();
    if (row.can_reset_to_default) row.default_reset_label = std::string(tweak->reset_label());
  }

  const TestRule rule = test_rule(d);
  row.test_protocol = rule.protocol;
  row.test_available = rule.available;
  row.test_button_label = text_or_null(rule.button);
  row.test_hint = text_or_null(rule.hint);
  return row;
}

}  // namespace

std::vector<TweakStatus> build_tweak_status_rows(const std::vector<TweakCatalogEntry>& catalogue,
                                                 TweakRegistry& registry, const SnapshotFolder& snapshots) {
  std::vector<TweakStatus> rows;
  rows.reserve(catalogue.size());
  for (const auto& entry : catalogue) rows.push_back(status_row(entry, registry, snapshots));
  return rows;
}

std::vector<TweakStatus> list_tweaks(TweakContext& context) {
  const auto catalogue = build_tweak_catalogue();
  const auto snapshots = read_snapshot_folder(context);
  auto registry = build_tweak_registry(context);
  return build_tweak_status_rows(catalogue, registry, snapshots);
}

}  // namespace kova::tweaks
