/*
 * Builds the status answer in layers. Under the state's lock, the stored status, or a new one if
 * there is none, is combined with the active scheme and the recommendation; after the lock is
 * released the custom plan and then the profile library are laid over it. Later layers may replace
 * the message and drop the recommendation, so their order decides what is shown. A note about an
 * unread recommendation is added last, when the message is otherwise settled.
 */
#include "power_plan/status_view.h"

#include <algorithm>

#include "power_plan/custom_plan.h"
#include "power_plan/library_listing.h"
#include "power_plan/scheme_access.h"
#include "power_plan/ultimate_scheme.h"

namespace kova::power_plan {
namespace {

bool calibration_in_progress(PowerPlanPhase phase) {
  return phase == PowerPlanPhase::discovering || phase == PowerPlanPhase::measuring_baseline ||
         phase == PowerPlanPhase::measuring_candidates || phase == PowerPlanPhase::restoring;
}

PowerPlanPhase phase_with_recommendation(const std::optional<std::string>& active,
                                         const PowerPlanRecommendation& recommendation) {
  return active == recommendation.candidate_guid ? PowerPlanPhase::applied : PowerPlanPhase::ready_to_apply;
}

PowerPlanStatus refreshed_status(const LibraryContext& context, const PowerPlanState::Snapshot& state,
                                 std::optional<std::string>& unread) {
  auto active = read_active_scheme(context.power);
  if (state.last_status) {
    PowerPlanStatus view = *state.last_status;
    // The larger figure wins, so progress does not go back: a stored 60 stays when the state holds
    // 55.
    view.progress_percent = std::max(view.progress_percent, state.progress_percent);
    if (!state.progress_detail.empty()) view.progress_detail = state.progress_detail;
    // If the active scheme cannot be read, the copy keeps the GUID and name it was stored with.
    if (active) {
      view.active_guid = active->guid;
      view.active_name = active->name;
    }
    if (!view.recommendation) view.recommendation = shown_recommendation(context.folder, unread);
    // While a calibration runs its own phase stays; a recommendation on disk must not make it look
    // ready or applied.
    if (!state.calibration_running && view.recommendation) {
      view.phase = phase_with_recommendation(view.active_guid, *view.recommendation);
    }
    return view;
  }
  PowerPlanStatus view;
  view.recommendation = shown_recommendation(context.folder, unread);
  view.phase = state.phase;
  if (view.recommendation) {
    view.phase = phase_with_recommendation(active ? std::optional(active->guid) : std::nullopt,
                                           *view.recommendation);
  }
  view.progress_percent = state.progress_percent;
  view.progress_detail = state.progress_detail;
  if (active) {
    view.active_guid = active->guid;
    view.active_name = active->name;
  }
  // Taken after the phase is final, because a recommendation may just have replaced the stored
  // phase.
  view.message = calibration_phase_text(view.phase);
  return view;
}

// An active saved profile of kind "custom" or "backup" shows as the custom plan.
void describe_active_profile(const Library& library, bool pending, PowerPlanStatus& view) {
  if (calibration_in_progress(view.phase) || !view.active_guid) return;
  auto first = std::ranges::find(library.profiles, *view.active_guid, &Profile::guid);
  if (first == library.profiles.end() || view.evidence) return;
  if (first->kind != "custom" && first->kind != "backup") return;
  view.custom = CustomPlanView{first->guid, first->guid, !pending, first->changes};
  view.recommendation.reset();
  view.evidence.reset();
  view.message = kLibraryProfileActive;
}

// The saved profiles and the active one among them.
PowerPlanStatus with_profile_library(const LibraryContext& context, PowerPlanStatus view) {
  auto library = load_profile_library(context.folder);
  if (!library || library->profiles.empty()) return view;
  auto pending_record = read_profiles_pending(context.folder);
  // A pending record that cannot be read counts as pending, so a failed read never passes for a
  // finished transaction.
  const bool pending = !pending_record || pending_record->has_value();
  describe_active_profile(*library, pending, view);
  // Set after the active profile is described, so the unfinished transaction replaces that
  // profile's message.
  if (pending) view.message = kLibraryTransactionUnfinished;
  ProfileLibraryView profiles;
  profiles.revision = library->revision;
  profiles.profiles = build_profile_rows(context.folder, library->profiles, view.active_guid);
  profiles.recovery_required = pending;
  // A failed search does not fail the view; its error text is stored in place of the source GUID.
  auto ultimate = find_ultimate_performance_scheme(context.power);
  if (ultimate) {
    profiles.ultimate_source_guid = std::move(*ultimate);
  } else {
    profiles.ultimate_error = std::move(ultimate.error().message);
  }
  view.profiles = std::move(profiles);
  return view;
}

}  // namespace

PowerPlanStatus read_power_plan_status(const LibraryContext& context, const PowerPlanState& state) {
  std::optional<std::string> unread;
  PowerPlanStatus view = state.with_lock(
      [&](const PowerPlanState::Snapshot& stored) { return refreshed_status(context, stored, unread); });
  view = with_profile_library(context, describe_custom_plan_state(context.folder, std::move(view)));
  // Whatever else the message says, it also says that the recommendation went unread
  // (a custom plan in force shows none anyway).
  if (unread && !view.custom) view.message = view.message.empty() ? *unread : view.message + "；" + *unread;
  return view;
}

}  // namespace kova::power_plan
