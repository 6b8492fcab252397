/*
 * Carries one profile operation from the lock to the status answer. run_profile_action takes the
 * transaction lock, refuses while a calibration is unfinished and visits the action with a
 * ProfileActionRun, which has one overload per operation. Operations that change something end in
 * record_outcome, which stores a new last status; the others answer a status view, filled where
 * the operation has a result of its own. The first error ends the operation and is returned as it
 * is, so the order of the checks decides which message the user sees.
 */
#include "power_plan/profile_actions.h"

#include <algorithm>
#include <mutex>

#include "core/text.h"
#include "power_plan/error_passing.h"
#include "power_plan/inventory_reader.h"
#include "power_plan/library_listing.h"
#include "power_plan/library_save.h"
#include "power_plan/library_transactions.h"
#include "power_plan/package_transfer.h"
#include "power_plan/recommendation_actions.h"
#include "power_plan/scheme_access.h"
#include "power_plan/status_view.h"
#include "power_plan/ultimate_scheme.h"

namespace kova::power_plan {
namespace {

// One operation, run while the transaction lock is held.
class ProfileActionRun {
 public:
  ProfileActionRun(const PowerPlanContext& context, PowerPlanState& state)
      : context_(context), library_(context.library), power_(context.library.power), state_(state) {}

  Result<PowerPlanStatus> operator()(const ProfileList&) {
    // Only the success of the listing counts here; the answer itself is built by status().
    if (auto listed = list_profile_library(library_); !listed) return error_of(listed);
    return status();
  }

  // Shows what the scheme holds now: the profile supplies the GUID, and the values saved with it
  // are not used.
  Result<PowerPlanStatus> operator()(const ProfileInspect& inspect) {
    auto profile = find_profile(inspect.id);
    if (!profile) return error_of(profile);
    PowerPlanStatus view = status();
    auto inventory = read_inventory(profile->guid);
    if (!inventory) return error_of(inventory);
    view.inventory = std::move(*inventory);
    return view;
  }

  Result<PowerPlanStatus> operator()(const ProfileExport& request) { return export_profile(request.id, false); }
  Result<PowerPlanStatus> operator()(const ProfileExportScript& request) { return export_profile(request.id, true); }

  Result<PowerPlanStatus> operator()(const ProfileCompare& request) {
    auto library = load_profile_library(library_.folder);
    if (!library) return error_of(library);
    auto comparison = compare_profiles(context_, *library, request.ids);
    if (!comparison) return error_of(comparison);
    PowerPlanStatus view = status();
    // status() can come back without profiles even though the library was loaded above. The
    // comparison would then have no place in the view, so this is an error and not an empty
    // success.
    if (!view.profiles) return fail(kLibraryUnavailable);
    view.profiles->comparison = std::move(*comparison);
    return view;
  }

  // Picks a target scheme, matches the package with its settings, then checks that the ground has
  // not shifted meanwhile. The transaction lock does not stop Windows or another program from
  // switching schemes, so a result counts only if the active scheme is the same before and after.
  Result<PowerPlanStatus> operator()(const ProfilePreviewImport& request) {
    auto document = parse_power_plan_package(request.document);
    if (!document) return error_of(document);
    auto active = read_active_scheme_text(power_);
    if (!active) return error_of(active);
    std::string target = *active;
    if (request.ultimate) {
      auto ultimate = find_ultimate_performance_scheme(power_);
      if (!ultimate) return error_of(ultimate);
      // Two levels of absence: a failed lookup was returned above, while an empty optional means
      // the lookup worked and found no such scheme.
      if (!*ultimate) return fail(kEnableUltimateFirst);
      target = **ultimate;
    }
    auto inventory = read_inventory(target);
    if (!inventory) return error_of(inventory);
    PackageTransfer transfer = apply_power_plan_package(*document, inventory->settings);
    // A preview reports unreadable settings as issues and still answers; the import refuses on the
    // same errors.
    transfer.issues.insert(transfer.issues.end(), inventory->errors.begin(), inventory->errors.end());
    auto still = read_active_scheme_text(power_);
    if (!still) return error_of(still);
    if (*still != *active) return fail(kActiveChangedDuringPreview);
    if (request.ultimate) {
      auto ultimate = find_ultimate_performance_scheme(power_);
      if (!ultimate) return error_of(ultimate);
      // An empty optional is unequal to any string, so a scheme that has vanished counts as
      // changed too.
      if (*ultimate != target) return fail(kUltimateChangedDuringPreview);
    }
    // Moved only now, because the comparison above still needs target. The import request sends
    // this GUID back as its source.
    transfer.source_guid = std::move(target);
    PowerPlanStatus view = status();
    if (!view.profiles) return fail(kLibraryUnavailable);
    view.profiles->transfer = std::move(transfer);
    return view;
  }

  Result<PowerPlanStatus> operator()(const ProfileImport& request) {
    auto document = parse_power_plan_package(request.document);
    if (!document) return error_of(document);
    auto source = validate_scheme_guid(request.source_guid);
    if (!source) return error_of(source);
    // The comparisons below use the text made from the parsed GUID, not the spelling in the
    // request.
    const std::string source_text = scheme_guid_text(*source);
    auto active = read_active_scheme_text(power_);
    if (!active) return error_of(active);
    // The source must still be what a preview would choose: the Ultimate Performance scheme if
    // that was asked for, otherwise the active one. The active scheme is read in both cases,
    // because the save needs it as the expected active scheme.
    if (request.ultimate) {
      auto ultimate = find_ultimate_performance_scheme(power_);
      if (!ultimate) return error_of(ultimate);
      if (!*ultimate || **ultimate != source_text) return fail(kImportSourceChanged);
    } else if (*active != source_text) {
      return fail(kImportSourceChanged);
    }
    // Catches a switch made while the source was being checked.
    auto still = read_active_scheme_text(power_);
    if (!still) return error_of(still);
    if (*still != *active) return fail(kActiveChangedBeforeImport);
    auto inventory = read_inventory(source_text);
    if (!inventory) return error_of(inventory);
    PackageTransfer transfer = apply_power_plan_package(*document, inventory->settings);
    // All or nothing: one unreadable setting or one package issue refuses the import before
    // anything is saved. Inventory errors come first, so errors "a" and issues "b" are reported as
    // "a；b" after the prefix.
    if (!inventory->errors.empty() || !transfer.issues.empty()) {
      std::vector<std::string> issues = inventory->errors;
      issues.insert(issues.end(), transfer.issues.begin(), transfer.issues.end());
      return fail(kImportIncompatible + text::join(issues, "；"));
    }
    auto edits = validate_power_edits(package_differences_to_edits(transfer), inventory->settings);
    if (!edits) return error_of(edits);
    // The empty third value means that an import names no profile to overwrite.
    LibrarySaveRequest save{source_text,         request.name,       std::nullopt, request.revision, request.activate,
                            inventory->settings, std::move(*edits), *active};
    if (auto saved = save_library_profile(library_, context_.efficiency_classes, save); !saved) return error_of(saved);
    return record_outcome();
  }

  Result<PowerPlanStatus> operator()(const ProfileEnableUltimate&) {
    // Comes before the unlock, so that no scheme is changed while a library transaction is still
    // pending.
    if (auto clear = require_no_pending_transaction(library_.folder); !clear) return error_of(clear);
    if (auto unlocked = unlock_ultimate_performance(power_); !unlocked) return error_of(unlocked);
    return record_outcome();
  }

  Result<PowerPlanStatus> operator()(const ProfileSave& request) {
    auto source = validate_scheme_guid(request.source_guid);
    if (!source) return error_of(source);
    const std::string source_text = scheme_guid_text(*source);
    auto inventory = read_inventory(source_text);
    if (!inventory) return error_of(inventory);
    // An incomplete inventory would make an incomplete profile, so a single error stops the save.
    if (!inventory->errors.empty()) return fail(text::join(inventory->errors, "; "));
    std::vector<ResolvedEdit> edits;
    if (!request.edits.empty()) {
      auto validated = validate_power_edits(request.edits, inventory->settings);
      if (!validated) return error_of(validated);
      edits = std::move(*validated);
    }
    // Without an expected active scheme the source takes its place: saving from scheme A then
    // expects A to be active.
    LibrarySaveRequest save{source_text,         request.name,     request.overwrite_id,
                            request.revision,    request.activate, inventory->settings,
                            std::move(edits),    request.expected_active.value_or(source_text)};
    if (auto saved = save_library_profile(library_, context_.efficiency_classes, save); !saved) return error_of(saved);
    return record_outcome();
  }

  // The outcome is recorded only after success, so a refused switch leaves the stored status as it
  // was.
  Result<PowerPlanStatus> operator()(const ProfileSwitch& request) {
    if (auto done = switch_profile(library_, request.id, request.revision, request.expected_active); !done) {
      return error_of(done);
    }
    return record_outcome();
  }

  Result<PowerPlanStatus> operator()(const ProfileDelete& request) {
    if (auto done = delete_profile(library_, request.id, request.revision, request.expected_active); !done) {
      return error_of(done);
    }
    return record_outcome();
  }

  Result<PowerPlanStatus> operator()(const ProfileRecover&) {
    if (auto done = recover_library_transaction(library_); !done) return error_of(done);
    return record_outcome();
  }

 private:
  PowerPlanStatus status() { return read_power_plan_status(library_, state_); }

  // Returns the profile by value, moved out of the library loaded here, because that library is
  // gone when the function returns.
  Result<Profile> find_profile(const std::string& id) {
    auto library = load_profile_library(library_.folder);
    if (!library) return error_of(library);
    auto found = std::ranges::find(library->profiles, id, &Profile::id);
    if (found == library->profiles.end()) return fail(kProfileMissing);
    return std::move(*found);
  }

  Result<SettingInventory> read_inventory(const std::string& guid) {
    auto scheme = validate_scheme_guid(guid);
    if (!scheme) return error_of(scheme);
    return read_setting_inventory(power_, *scheme, context_.efficiency_classes);
  }

  Result<PowerPlanStatus> export_profile(const std::string& id, bool with_script) {
    auto profile = find_profile(id);
    if (!profile) return error_of(profile);
    // The scheme is compared with the saved values before the package is built from them, so a
    // scheme that has drifted from its profile is not exported.
    if (auto held = verify_scheme_snapshot(power_, profile->guid, profile->values); !held) return error_of(held);
    auto document = build_power_plan_package(profile->name, profile->values);
    if (!document) return error_of(document);
    PackageTransfer transfer;
    if (with_script) {
      // Must run before the document is moved into the transfer below, since the script is built
      // from it.
      auto script = build_portable_copy_script(*document, profile->guid);
      if (!script) return error_of(script);
      transfer.script = std::move(*script);
    }
    transfer.document = std::move(*document);
    PowerPlanStatus view = status();
    if (!view.profiles) return fail(kLibraryUnavailable);
    view.profiles->transfer = std::move(transfer);
    return view;
  }

  // After a change: a plain idle status becomes the stored one. A failed read of the
  // active scheme is the answer although the change stands.
  Result<PowerPlanStatus> record_outcome() {
    auto active = read_active_scheme(power_);
    if (!active) return error_of(active);
    // Stored before status() runs, because the view is built from the state and should show this
    // outcome.
    state_.store_last_status(build_recommendation_reply(power_, PowerPlanPhase::idle, std::nullopt,
                                                        std::move(active->name), std::nullopt, kLibraryUpdated));
    return status();
  }

  // References only: the context and the state must outlive the run. That holds for the temporary
  // made in run_profile_action, which ends with the visit.
  const PowerPlanContext& context_;
  const LibraryContext& library_;
  platform::PowerSchemes& power_;
  PowerPlanState& state_;
};

}  // namespace

Result<PowerPlanStatus> run_profile_action(const PowerPlanContext& context, PowerPlanState& state,
                                           ProfileAction action) {
  // Held until the function returns, so the checks, the operation and the building of the answer
  // form one unit.
  std::unique_lock transaction(power_plan_transaction_lock(), std::try_to_lock);
  if (!transaction.owns_lock()) return fail(kProfileTaskBusy);
  if (state.is_calibration_running()) return fail(kCalibrationNotFinished);
  // The flag above covers a calibration running now; the journal in the folder also covers one
  // that was left unfinished. A journal that cannot be read refuses the operation as well.
  auto journal = read_calibration_journal(context.library.folder);
  if (!journal) return error_of(journal);
  if (*journal) return fail(kCalibrationNotFinished);
  // std::visit needs an overload for every alternative, so a new one in ProfileAction does not
  // compile until ProfileActionRun handles it.
  return std::visit(ProfileActionRun(context, state), action);
}

}  // namespace kova::power_plan
