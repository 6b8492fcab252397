#pragma once
// The rows of the tweak page: for every catalogue entry, what it is, whether it is
// on now, whether it can be undone exactly or reset to the Windows default, and how
// its effect can be tested. Every call probes every implemented tweak afresh.
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/tweak_catalogue.h"
#include "tweaks/tweak_context.h"
#include "tweaks/tweak_registry.h"

namespace kova::tweaks {

enum class TestProtocol : std::uint8_t {
  DirectMeasure = 0,
  PerformanceComparison = 1,
  CrossReboot = 2,
  StateValidation = 3,
  Unavailable = 4,
};

struct TweakStatus {
  std::string id;
  std::string name;
  std::string summary;
  std::string source_url;
  EvidenceLevel evidence_level = EvidenceLevel::Theorized;
  bool one_click = false;
  bool implemented = false;
  std::optional<bool> applied;
  json::Value current_value;
  std::optional<std::string> probe_error;
  TweakRisk risk = TweakRisk::Low;
  bool requires_reboot = false;
  bool anti_cheat_safe = true;
  bool readonly = false;
  TestProtocol test_protocol = TestProtocol::StateValidation;
  bool test_available = true;
  std::optional<std::string> test_button_label;
  std::optional<std::string> test_hint;
  bool can_revert = false;
  // An apply, an off or a revert of it did not finish and the tweak reads as off:
  // the setting may be half made, and the off puts its record back.
  bool unfinished_change = false;
  bool can_reset_to_default = false;
  std::optional<std::string> default_reset_label;
  // Set when the tweak has no snapshot to restore but an unreadable one of it is
  // stored: "can_revert" false then does not mean that no record was ever taken.
  std::optional<std::string> snapshot_error;

  static auto json_record() {
    using namespace json;
    using S = TweakStatus;
    return record<S>("TweakStatus", field("id", &S::id), field("name", &S::name), field("summary", &S::summary),
                     field("source_url", &S::source_url), field("evidence_level", &S::evidence_level),
                     field("one_click", &S::one_click), field("implemented", &S::implemented),
                     optional_field("applied", &S::applied), field("current_value", &S::current_value),
                     optional_field("probe_error", &S::probe_error), field("risk", &S::risk),
                     field("requires_reboot", &S::requires_reboot), field("anti_cheat_safe", &S::anti_cheat_safe),
                     field("readonly", &S::readonly), field("test_protocol", &S::test_protocol),
                     field("test_available", &S::test_available),
                     optional_field("test_button_label", &S::test_button_label),
                     optional_field("test_hint", &S::test_hint), field("can_revert", &S::can_revert),
                     field("unfinished_change", &S::unfinished_change),
                     field("can_reset_to_default", &S::can_reset_to_default),
                     optional_field("default_reset_label", &S::default_reset_label),
                     optional_field("snapshot_error", &S::snapshot_error));
  }
};

// One row per catalogue entry, in catalogue order.
std::vector<TweakStatus> build_tweak_status_rows(const std::vector<TweakCatalogEntry>& catalogue,
                                                 TweakRegistry& registry, const SnapshotFolder& snapshots);
// The catalogue, the snapshots and the registry built for this call.
std::vector<TweakStatus> list_tweaks(TweakContext& context);

}  // namespace kova::tweaks

template <>
struct kova::json::Enum<kova::tweaks::TestProtocol> {
  static constexpr std::pair<std::string_view, kova::tweaks::TestProtocol> variants[] = {
      {"direct_measure", kova::tweaks::TestProtocol::DirectMeasure},
      {"performance_comparison", kova::tweaks::TestProtocol::PerformanceComparison},
      {"cross_reboot", kova::tweaks::TestProtocol::CrossReboot},
      {"state_validation", kova::tweaks::TestProtocol::StateValidation},
      {"unavailable", kova::tweaks::TestProtocol::Unavailable}};
};
