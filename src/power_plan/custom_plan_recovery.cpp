// Settling the custom plan: the recovery of an interrupted save, the restore to the
// source, the start-up step, and what the recommendation, the library and the status
// read of the plan.
#include "power_plan/custom_plan.h"
#include "power_plan/error_passing.h"
#include "power_plan/scheme_value_check.h"

namespace kova::power_plan {
namespace {

// The active scheme must be one of the two schemes the record concerns.
Result<void> require_active_among(platform::PowerSchemes& power, const std::string& first,
                                  const std::optional<std::string>& second) {
  // The comparison is on text, so `first` and `second` must be spelled the way
  // read_active_scheme_text returns a GUID. With an empty `second`, `first` alone is accepted.
  // Callers run this before they switch schemes, so that a scheme activated meanwhile is not
  // overridden.
  auto active = read_active_scheme_text(power);
  if (!active) return status_of(active);
  if (*active != first && (!second || *active != *second)) return fail(kCustomActiveSwitched);
  return {};
}

// Back to `guid`, which must hold `snapshot` before and after the switch.
Result<void> return_to(platform::PowerSchemes& power, const std::string& guid,
                       const std::vector<PowerPlanChange>& snapshot) {
  auto scheme = validate_scheme_guid(guid);
  if (!scheme) return status_of(scheme);
  // Checking before the switch keeps a scheme whose values have drifted from being activated. The
  // second check catches values that changed while the switch was made.
  if (auto holds = check_original_values(power, *scheme, snapshot); !holds) return holds;
  if (auto activated = activate_library_scheme(power, guid); !activated) return activated;
  return check_original_values(power, *scheme, snapshot);
}

}  // namespace

// Settles a journalled save in one of two ways. If the stored plan already names the journal's
// copy, the save stands and the journal is cleared; otherwise the return scheme is activated and
// the copy deleted. The journal is cleared last on both paths, so a failed step leaves it in place
// and a later call starts again from the top. Without a journal this succeeds at once.
Result<void> recover_custom_pending(const LibraryContext& context) {
  auto pending = load_custom_pending(context.folder);
  if (!pending) return status_of(pending);
  if (!*pending) return {};
  const CustomPending& record = **pending;
  auto plan = load_custom_plan(context.folder);
  if (!plan) return status_of(plan);
  // The stored plan is the commit mark. When a save from copy A to copy B is interrupted, a plan
  // naming B means it committed, while a plan still naming A means B has to be rolled back and A
  // made active again.
  if (*plan && !(*plan)->restoring && record.candidate_guid && (*plan)->candidate_guid == *record.candidate_guid) {
    // The save committed; only the journal's removal was missing.
    if (auto holds = check_scheme_values(context.power, (*plan)->candidate_guid, expected_entries((*plan)->changes));
        !holds) {
      return holds;
    }
    return store_custom_pending(context.folder, std::nullopt);
  }
  if (auto active = require_active_among(context.power, record.return_guid, record.candidate_guid); !active) {
    return active;
  }
  if (auto back = return_to(context.power, record.return_guid, record.return_snapshot); !back) return back;
  // Without a candidate the save stopped before its copy got an identity, so there is nothing to
  // delete.
  if (record.candidate_guid) {
    if (*record.candidate_guid == record.return_guid) return fail(kPendingSourceIsCopy);
    // A copy that was never made counts as deleted.
    if (auto deleted = delete_library_scheme(context.power, *record.candidate_guid); !deleted) return deleted;
  }
  return store_custom_pending(context.folder, std::nullopt);
}

// Yields true when a plan was restored or a journal was settled, and false when there was neither.
// An unfinished save is settled first, because that decides which copy the plan names.
Result<bool> restore_custom_plan(const LibraryContext& context) {
  auto pending = load_custom_pending(context.folder);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // Taken before the recovery, which clears the journal; afterwards the answer would be lost.
  const bool had_pending = pending->has_value();
  if (auto recovered = recover_custom_pending(context); !recovered) return std::unexpected(recovered.error());
  auto loaded = load_custom_plan(context.folder);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return had_pending;
  CustomPlan plan = std::move(**loaded);
  if (auto active = require_active_among(context.power, plan.source_guid, plan.candidate_guid); !active) {
    return std::unexpected(active.error());
  }
  // The source is checked before the plan is marked, so a drifted source refuses the restore with
  // the plan still in normal use.
  if (auto holds = check_scheme_values(context.power, plan.source_guid, plan.source_snapshot); !holds) {
    return std::unexpected(holds.error());
  }
  // The mark is stored before the first scheme is touched. If the restore is cut short,
  // finish_custom_plan_recovery sees it and runs the restore again.
  plan.restoring = true;
  if (auto stored = store_custom_plan(context.folder, plan); !stored) return std::unexpected(stored.error());
  if (auto back = return_to(context.power, plan.source_guid, plan.source_snapshot); !back) {
    return std::unexpected(back.error());
  }
  // With source S, retired copy A and candidate B, the list is A, B. If the run stops after A is
  // gone, the stored plan still names both; the next run passes over A, deletes B and then removes
  // the plan.
  std::vector<std::string> copies = plan.retired_guids;
  copies.push_back(plan.candidate_guid);
  for (const std::string& copy : copies) {
    // The source is never deleted, whatever the record says.
    if (copy == plan.source_guid) return fail(kRestoreIdentityConflict);
    if (auto deleted = delete_library_scheme(context.power, copy); !deleted) return std::unexpected(deleted.error());
  }
  if (auto removed = store_custom_plan(context.folder, std::nullopt); !removed) {
    return std::unexpected(removed.error());
  }
  return true;
}

// A save is settled before the plan is read, since a rollback may be needed first.
// restore_custom_plan repeats the recovery, which then finds no journal and does nothing.
Result<void> finish_custom_plan_recovery(const LibraryContext& context) {
  if (auto recovered = recover_custom_pending(context); !recovered) return recovered;
  auto plan = load_custom_plan(context.folder);
  if (!plan) return status_of(plan);
  if (*plan && (*plan)->restoring) return status_of(restore_custom_plan(context));
  return {};
}

// Both documents count: a first save that was interrupted can leave a journal with no plan beside
// it.
Result<void> check_no_custom_plan(const PowerPlanFolder& folder) {
  auto plan = load_custom_plan(folder);
  if (!plan) return status_of(plan);
  if (*plan) return fail(kCustomPlanBlocksRecommendation);
  auto pending = load_custom_pending(folder);
  if (!pending) return status_of(pending);
  if (*pending) return fail(kCustomPlanBlocksRecommendation);
  return {};
}

// Unsettled states are refused rather than listed, because the journal or the restore may still
// delete a copy. No plan gives an empty list, not an error.
Result<std::vector<CustomPlanScheme>> list_custom_plan_schemes(const LibraryContext& context) {
  auto pending = load_custom_pending(context.folder);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (*pending) return fail(kOldCustomPending);
  auto plan = load_custom_plan(context.folder);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (!*plan) return std::vector<CustomPlanScheme>{};
  const CustomPlan& p = **plan;
  if (p.restoring) return fail(kOldRestoreUnfinished);
  if (auto holds = check_scheme_values(context.power, p.source_guid, p.source_snapshot); !holds) {
    return std::unexpected(holds.error());
  }
  if (auto holds = check_scheme_values(context.power, p.candidate_guid, expected_entries(p.changes)); !holds) {
    return std::unexpected(holds.error());
  }
  std::vector<CustomPlanScheme> schemes{{p.source_guid, "original", {}}, {p.candidate_guid, "custom", p.changes}};
  // Retired copies are listed without a value check, as the plan keeps no expected values for
  // them.
  for (const std::string& retired : p.retired_guids) schemes.push_back({retired, "backup", {}});
  return schemes;
}

// Removes the plan document and leaves the schemes alone. An open journal refuses this: without
// the plan, recover_custom_pending could not recognise a committed save and would delete its copy.
Result<void> drop_adopted_custom_plan(const PowerPlanFolder& folder) {
  auto pending = load_custom_pending(folder);
  if (!pending) return status_of(pending);
  if (*pending) return fail(kOldTransactionRunning);
  return store_custom_plan(folder, std::nullopt);
}

// Works from the two documents and the caller's `view`, and reads no scheme. A document that
// cannot be loaded turns into the view's message, so the status can still be shown.
PowerPlanStatus describe_custom_plan_state(const PowerPlanFolder& folder, PowerPlanStatus view) {
  auto plan = load_custom_plan(folder);
  if (!plan) {
    view.message = plan.error().message;
    return view;
  }
  auto pending = load_custom_pending(folder);
  if (!*plan) {
    if (!pending) {
      view.message = pending.error().message;
    } else if (*pending) {
      // A first save in progress or interrupted: the schemes come from the journal, and the
      // candidate is empty text while no identity is recorded.
      view.custom = CustomPlanView{(*pending)->candidate_guid.value_or(""), (*pending)->return_guid, false, {}};
      view.recommendation.reset();
      view.evidence.reset();
      view.message = kCustomPendingFirst;
    }
    return view;
  }
  const CustomPlan& p = **plan;
  // A journal that cannot be read counts as present, so the plan is not reported as active while
  // its state is unknown.
  const bool pending_exists = !pending || *pending;
  const bool active = !pending_exists && !p.restoring && view.active_guid == p.candidate_guid;
  view.custom = CustomPlanView{p.candidate_guid, p.source_guid, active, p.changes};
  view.recommendation.reset();
  view.evidence.reset();
  if (!pending) {
    view.message = pending.error().message;
  } else if (*pending || p.restoring) {
    view.message = kCustomPendingEdit;
  } else {
    view.message = active ? kCustomApplied : kCustomKeptInactive;
  }
  return view;
}

}  // namespace kova::power_plan
