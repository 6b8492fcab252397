#include "power_plan/power_plan_tasks.h"

#include "power_plan/custom_plan.h"
#include "power_plan/inventory_reader.h"
#include "power_plan/profile_actions.h"
#include "power_plan/recommendation_actions.h"
#include "power_plan/status_view.h"

namespace kova::power_plan {

Result<PowerPlanStatus> inspect_settings_task(const PowerPlanContext& context, const PowerPlanState& state) {
  PowerPlanStatus status = read_power_plan_status(context.library, state);
  if (!status.active_guid) return fail(kActiveSchemeUnreadable);
  auto scheme = validate_scheme_guid(*status.active_guid);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  auto inventory = read_setting_inventory(context.library.power, *scheme, context.efficiency_classes);
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  status.inventory = std::move(*inventory);
  return status;
}

Result<PowerPlanStatus> manage_profiles_task(const PowerPlanContext& context, PowerPlanState& state,
                                             std::optional<ProfileAction> profile) {
  if (!profile) return fail(kProfileActionMissing);
  return run_profile_action(context, state, std::move(*profile));
}

Result<PowerPlanStatus> save_custom_task(const PowerPlanContext& context, PowerPlanState& state,
                                         const std::optional<std::string>& source_guid,
                                         const std::vector<CustomEdit>& edits) {
  if (!source_guid) return fail(kEditSourceMissing);
  if (auto saved = save_custom_plan_edits(context.library, context.efficiency_classes, state, *source_guid, edits);
      !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return read_power_plan_status(context.library, state);
}

Result<PowerPlanStatus> apply_recommendation_task(const PowerPlanContext& context, PowerPlanState& state) {
  auto applied = apply_calibration_recommendation(context.library);
  if (!applied) return applied;
  state.store_last_status(*applied);
  return applied;
}

Result<PowerPlanStatus> restore_task(const PowerPlanContext& context, PowerPlanState& state) {
  auto restored = restore_pre_calibration_scheme(context.library);
  if (!restored) return restored;
  // Kept is what was done; whether the recommendation can be read is said afresh by
  // every status read, this one included.
  restored->message = restored->progress_detail;
  state.store_last_status(std::move(*restored));
  return read_power_plan_status(context.library, state);
}

}  // namespace kova::power_plan
