#pragma once
// The argument of the power-plan command: the action and the inputs of the actions
// that need them. Decoded whole before any power-plan work; never written back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/enumeration.h"
#include "json/record.h"
#include "power_plan/processor_settings.h"
#include "power_plan/profile_action.h"

namespace kova::power_plan {

enum class PowerPlanAction {
  status,
  inspect_settings,
  manage_profiles,
  save_custom,
  start_calibration,
  cancel_calibration,
  apply_recommendation,
  restore,
  set_setting_visibility,
};

struct PowerPlanRequest {
  PowerPlanAction action = PowerPlanAction::status;
  std::optional<std::string> source_guid;
  std::vector<CustomEdit> edits;
  std::optional<ProfileAction> profile;
  std::optional<std::string> setting_subgroup;
  std::optional<std::string> setting_guid;
  std::optional<bool> setting_hidden;

  // Undeclared keys are skipped; an array carries the first four members (null for
  // none), the last three may be left out.
  static auto json_record() {
    using namespace json;
    using R = PowerPlanRequest;
    return record<R>("PowerPlanRequest", field("action", &R::action), optional_field("source_guid", &R::source_guid),
                     object_field_or("edits", &R::edits, {}), optional_field("profile", &R::profile),
                     field_or("setting_subgroup", &R::setting_subgroup, std::nullopt),
                     field_or("setting_guid", &R::setting_guid, std::nullopt),
                     field_or("setting_hidden", &R::setting_hidden, std::nullopt));
  }
};

}  // namespace kova::power_plan

namespace kova::json {
template <>
struct Enum<power_plan::PowerPlanAction> {
  using A = power_plan::PowerPlanAction;
  static constexpr std::pair<std::string_view, A> variants[] = {
      {"status", A::status},
      {"inspect_settings", A::inspect_settings},
      {"manage_profiles", A::manage_profiles},
      {"save_custom", A::save_custom},
      {"start_calibration", A::start_calibration},
      {"cancel_calibration", A::cancel_calibration},
      {"apply_recommendation", A::apply_recommendation},
      {"restore", A::restore},
      {"set_setting_visibility", A::set_setting_visibility},
  };
};

template <>
struct Record<power_plan::CustomEdit> {
  static auto layout() {
    using E = power_plan::CustomEdit;
    return strict_record<E>("CustomEdit", field("key", &E::key), field("expected_ac", &E::expected_ac),
                            field("value", &E::value));
  }
};
}  // namespace kova::json
