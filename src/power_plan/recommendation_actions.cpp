#include "power_plan/recommendation_actions.h"

#include <algorithm>
#include <mutex>

#include "power_plan/custom_plan.h"
#include "power_plan/error_passing.h"
#include "power_plan/library_transactions.h"
#include "power_plan/power_plan_records.h"
#include "power_plan/processor_settings.h"
#include "power_plan/scheme_access.h"
#include "power_plan/scheme_value_check.h"

namespace kova::power_plan {
namespace {

// The candidate must still hold what the run wrote and the source what it held
// before, change by change.
Result<void> check_changes_hold(platform::PowerSchemes& power, const Guid& candidate, const Guid& source,
                                const PowerPlanRecommendation& recommendation) {
  for (const PowerPlanChange& change : recommendation.changes) {
    auto in_candidate = read_processor_setting(power, candidate, change.key);
    if (!in_candidate) return error_of(in_candidate);
    if (*in_candidate != change.readback_ac || *in_candidate != change.target_ac) {
      return fail(change.key + kCandidateReadBackDiffers);
    }
    auto in_source = read_processor_setting(power, source, change.key);
    if (!in_source) return error_of(in_source);
    if (*in_source != change.original_ac) return fail(change.key + kSourceEditedByUser);
  }
  return {};
}

Result<void> remove_recommendation(const PowerPlanFolder& folder) {
  auto path = power_plan_record_path(folder.environment, kRecommendationFile);
  if (!path) return error_of(path);
  return remove_record_file(folder.files, *path);
}

// Back to the source through the library's own switch; the candidate stays listed.
Result<PowerPlanStatus> restore_through_library(const LibraryContext& context,
                                                const PowerPlanRecommendation& recommendation) {
  auto library = load_profile_library(context.folder);
  if (!library) return error_of(library);
  auto source = std::ranges::find(library->profiles, recommendation.source_guid, &Profile::guid);
  if (source == library->profiles.end()) return fail(kSourceNotInLibrary);
  auto active = read_active_scheme_text(context.power);
  if (!active) return error_of(active);
  if (auto switched = switch_profile(context, source->id, library->revision, *active); !switched) {
    return error_of(switched);
  }
  // Once the switch committed the recommendation has served; left in place it would
  // keep its candidate undeletable and refuse every custom plan for good.
  if (auto removed = remove_recommendation(context.folder); !removed) return error_of(removed);
  auto now = read_active_scheme(context.power);
  if (!now) return error_of(now);
  return build_recommendation_reply(context.power, PowerPlanPhase::idle, recommendation.source_guid,
                                    std::move(now->name), std::nullopt, kRestoredThroughLibrary);
}

Result<PowerPlanStatus> restore_directly(const LibraryContext& context, const PowerPlanRecommendation& recommendation) {
  auto source = validate_scheme_guid(recommendation.source_guid);
  if (!source) return error_of(source);
  auto active = read_active_scheme(context.power);
  if (!active) return error_of(active);
  if (active->guid != recommendation.source_guid && active->guid != recommendation.candidate_guid) {
    return fail(kThirdSchemeNotOverwritten);
  }
  if (auto holds = check_original_values(context.power, *source, recommendation.source_snapshot); !holds) {
    return error_of(holds);
  }
  if (auto set = set_active_scheme(context.power, *source); !set) return error_of(set);
  if (auto verified = verify_active_scheme(context.power, *source); !verified) return error_of(verified);
  if (auto holds = check_original_values(context.power, *source, recommendation.source_snapshot); !holds) {
    return error_of(holds);
  }
  auto candidate = validate_scheme_guid(recommendation.candidate_guid);
  if (!candidate) return error_of(candidate);
  if (auto deleted = delete_power_scheme(context.power, *candidate); !deleted) return error_of(deleted);
  if (auto removed = remove_recommendation(context.folder); !removed) return error_of(removed);
  return build_recommendation_reply(context.power, PowerPlanPhase::idle, recommendation.source_guid,
                                    std::move(active->name), std::nullopt, kRestoredDirectly);
}

}  // namespace

std::uint8_t phase_progress_percent(PowerPlanPhase phase) {
  switch (phase) {
    case PowerPlanPhase::discovering:
      return 1;
    case PowerPlanPhase::measuring_baseline:
    case PowerPlanPhase::measuring_candidates:
      return 5;
    case PowerPlanPhase::restoring:
      return 98;
    case PowerPlanPhase::ready_to_apply:
    case PowerPlanPhase::applied:
    case PowerPlanPhase::cancelled:
      return 100;
    case PowerPlanPhase::idle:
    case PowerPlanPhase::failed:
      return 0;
  }
  return 0;
}

PowerPlanStatus build_recommendation_reply(platform::PowerSchemes& power, PowerPlanPhase phase,
                                           std::optional<std::string> source_guid,
                                           std::optional<std::string> active_name,
                                           std::optional<PowerPlanRecommendation> recommendation,
                                           std::string message) {
  PowerPlanStatus reply;
  reply.phase = phase;
  reply.progress_percent = phase_progress_percent(phase);
  reply.progress_detail = message;
  if (auto active = read_active_scheme(power)) reply.active_guid = std::move(active->guid);
  reply.active_name = std::move(active_name);
  reply.source_guid = std::move(source_guid);
  reply.recommendation = std::move(recommendation);
  reply.message = std::move(message);
  return reply;
}

Result<PowerPlanStatus> apply_calibration_recommendation(const LibraryContext& context) {
  std::lock_guard transaction(power_plan_transaction_lock());
  if (auto clear = check_no_custom_plan(context.folder); !clear) return error_of(clear);
  if (auto clear = require_no_pending_transaction(context.folder); !clear) return error_of(clear);
  auto read = read_recommendation(context.folder);
  if (!read) return error_of(read);
  auto recommendation = std::move(*read);
  if (!recommendation) return fail(kNoRecommendationToApply);
  auto candidate = validate_scheme_guid(recommendation->candidate_guid);
  if (!candidate) return error_of(candidate);
  auto source = validate_scheme_guid(recommendation->source_guid);
  if (!source) return error_of(source);
  if (auto holds = check_original_values(context.power, *source, recommendation->source_snapshot); !holds) {
    return error_of(holds);
  }
  if (auto hold = check_changes_hold(context.power, *candidate, *source, *recommendation); !hold) {
    return error_of(hold);
  }
  auto active = read_active_scheme(context.power);
  if (!active) return error_of(active);
  if (active->guid == recommendation->source_guid) {
    if (auto set = set_active_scheme(context.power, *candidate); !set) return error_of(set);
  } else if (active->guid != recommendation->candidate_guid) {
    return fail(kThirdSchemeNotTakenOver);
  }
  if (auto verified = verify_active_scheme(context.power, *candidate); !verified) return error_of(verified);
  std::optional<std::string> source_guid = recommendation->source_guid;
  return build_recommendation_reply(context.power, PowerPlanPhase::applied, std::move(source_guid),
                                    std::move(active->name), std::move(recommendation), kRecommendationApplied);
}

Result<PowerPlanStatus> restore_pre_calibration_scheme(const LibraryContext& context) {
  std::lock_guard transaction(power_plan_transaction_lock());
  auto undone = restore_custom_plan(context);
  if (!undone) return error_of(undone);
  if (*undone) {
    auto active = read_active_scheme(context.power);
    if (!active) return error_of(active);
    // The undo stands whatever the recommendation's read gives: it is only shown, and
    // the reply says when it could not be read.
    std::optional<std::string> unread;
    auto recommendation = shown_recommendation(context.folder, unread);
    PowerPlanStatus reply = build_recommendation_reply(context.power, PowerPlanPhase::idle, std::nullopt,
                                                       std::move(active->name), std::move(recommendation),
                                                       kCustomPlanUndone);
    if (unread) reply.message += "；" + *unread;
    return reply;
  }
  auto read = read_recommendation(context.folder);
  if (!read) return error_of(read);
  auto recommendation = std::move(*read);
  if (!recommendation) return fail(kNoRecommendationToRestore);
  auto listed = library_contains_scheme(context.folder, recommendation->candidate_guid);
  if (!listed) return error_of(listed);
  if (*listed) return restore_through_library(context, *recommendation);
  return restore_directly(context, *recommendation);
}

}  // namespace kova::power_plan
