/*
 * Saves an edited scheme as a new library entry in two phases. save_library_profile first runs its
 * checks without touching a scheme, works out the values the copy must end up with and writes the
 * journal. create_and_commit then duplicates the source, applies the edits, compares the schemes
 * with their snapshots and saves the library under the journal's token. A failure in the second
 * phase goes to finish_library_transaction, which runs the recovery and still returns an error.
 */
#include "power_plan/library_save.h"

#include <algorithm>

#include "power_plan/library_transactions.h"
#include "power_plan/scheme_access.h"
#include "storage/uuid.h"

namespace kova::power_plan {
namespace {

// The source's snapshot with the edits made: what the copy must hold once written.
Result<std::vector<PlanValue>> edited_snapshot(std::vector<PlanValue> rows, const std::vector<ResolvedEdit>& edits) {
  // Without rows there would be nothing to check the copy against; verify_scheme_snapshot refuses
  // an empty record too.
  if (rows.empty()) return fail(kSourceSnapshotMissing);
  for (const ResolvedEdit& edit : edits) {
    auto row = std::ranges::find_if(
        rows, [&](const PlanValue& r) { return r.subgroup == edit.subgroup && r.setting == edit.guid; });
    if (row == rows.end()) return fail(kEditRowMissing);
    // A reference into the row, so the test and the write below hit the same value and the other
    // supply keeps its own. With ac 5 and dc 3, an AC edit from 5 to 10 gives ac 10, dc 3; a
    // second AC edit on that row must then expect 10.
    std::uint32_t& value = edit.supply == Supply::ac ? row->ac : row->dc;
    if (value != edit.expected) return fail(kEditOriginalDiffers);
    value = edit.value;
  }
  return rows;
}

struct SaveState {
  Library library;
  std::string name;
  std::vector<PlanValue> source_values;
};

// Stops at the first scheme that differs: the copy against the edited values, the source against
// its unedited ones, then the scheme that was active at the start.
Result<void> check_all(platform::PowerSchemes& power, const ProfilesPending& pending, const SaveState& state,
                       const std::string& source) {
  if (auto copy = verify_scheme_snapshot(power, pending.destination, pending.destination_values); !copy) return copy;
  if (auto origin = verify_scheme_snapshot(power, source, state.source_values); !origin) return origin;
  return verify_scheme_snapshot(power, pending.return_guid, pending.return_values);
}

// Everything after the journal first reached the disk; a failure here is settled by
// the recovery.
Result<void> create_and_commit(const LibraryContext& context, const EfficiencyClassReader& efficiency_classes,
                               const LibrarySaveRequest& request, SaveState state, ProfilesPending pending) {
  const Guid copy = *validate_scheme_guid(pending.destination);
  if (auto made = duplicate_power_scheme(context.power, *validate_scheme_guid(request.source), copy); !made) {
    return made;
  }
  auto changes = write_profile_copy(context.power, pending.destination, state.name, request.edits, efficiency_classes);
  if (!changes) return std::unexpected(std::move(changes.error()));
  if (auto held = check_all(context.power, pending, state, request.source); !held) return held;
  // The copy has not been activated yet, so another scheme being active here means a switch from
  // outside, which the activation below would override.
  auto active = read_active_scheme_text(context.power);
  if (!active) return std::unexpected(std::move(active.error()));
  if (*active != pending.return_guid) return fail(kSwitchedAfterWrite);
  if (request.activate) {
    if (auto activated = activate_library_scheme(context.power, pending.destination); !activated) return activated;
  }
  if (auto held = check_all(context.power, pending, state, request.source); !held) return held;

  Library& library = state.library;
  // Raised before the backup is named: starting from revision 7, the backup's name ends in 8, the
  // revision this save writes.
  library.revision += 1;
  Profile entry{storage::new_uuid_v4(context.random), pending.destination, state.name, "custom",
                pending.destination_values, std::move(*changes)};
  if (request.overwrite_id) {
    // The overwritten entry leaves its place; its backup and then the new entry,
    // which takes over its id, join at the end.
    auto old = std::ranges::find(library.profiles, *request.overwrite_id, &Profile::id);
    // save_library_profile already found this id in the same library, so the search has a result.
    // The entry is moved out first because erase invalidates the iterator.
    Profile backup = std::move(*old);
    library.profiles.erase(old);
    // The overwritten id now leads to the new entry. The backup gets a fresh id but keeps its guid
    // and values, so it still refers to the old scheme, which stays in place.
    entry.id = backup.id;
    backup.id = storage::new_uuid_v4(context.random);
    backup.kind = "backup";
    backup.name += kBackupNameInfix + std::to_string(library.revision);
    library.profiles.push_back(std::move(backup));
  }
  library.profiles.push_back(std::move(entry));
  // This is the commit point. If clearing the journal afterwards fails, the recovery finds the
  // token in the library and does not roll the save back.
  if (auto saved = save_profile_library(context.folder, library, pending.token); !saved) return saved;
  return write_profiles_pending(context.folder, std::nullopt);
}

}  // namespace

Result<std::vector<PowerPlanChange>> write_profile_copy(platform::PowerSchemes& power, const std::string& copy,
                                                        const std::string& name,
                                                        const std::vector<ResolvedEdit>& edits,
                                                        const EfficiencyClassReader& efficiency_classes) {
  auto scheme = validate_scheme_guid(copy);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  auto changes = write_edits_to_inactive_copy(power, *scheme, edits, efficiency_classes);
  if (!changes) return changes;
  if (auto named = write_friendly_name(power, *scheme, name); !named) return std::unexpected(named.error());
  return changes;
}

Result<void> save_library_profile(const LibraryContext& context, const EfficiencyClassReader& efficiency_classes,
                                  const LibrarySaveRequest& request) {
  auto library = begin_library_transaction(context, request.revision, request.expected_active);
  if (!library) return std::unexpected(std::move(library.error()));
  auto name = validate_scheme_name(request.name);
  if (!name) return std::unexpected(std::move(name.error()));
  if (auto valid = revalidate_resolved_edits(request.edits, request.settings); !valid) return valid;
  if (request.overwrite_id) {
    auto old = std::ranges::find(library->profiles, *request.overwrite_id, &Profile::id);
    if (old == library->profiles.end()) return fail(kOverwriteMissing);
    if (old->kind != "custom" || old->guid != request.source) return fail(kOverwriteNotCustom);
  }
  // An overwrite may keep the name of the entry it replaces; a name held by a different entry is
  // refused in both cases.
  const bool name_taken = std::ranges::any_of(library->profiles, [&](const Profile& p) {
    return p.name == *name && (!request.overwrite_id || p.id != *request.overwrite_id);
  });
  if (name_taken) return fail(kNameTaken);
  // A listed source must still match its library record, or outside changes would slip into the
  // copy. An unlisted source has no record and skips this.
  if (auto listed = std::ranges::find(library->profiles, request.source, &Profile::guid);
      listed != library->profiles.end()) {
    if (auto held = verify_scheme_snapshot(context.power, listed->guid, listed->values); !held) return held;
  }
  auto source_values = snapshot_scheme_values(context.power, request.source);
  if (!source_values) return std::unexpected(std::move(source_values.error()));
  // The edits go into a separate set of rows; source_values stays unedited for the later checks
  // that the source itself did not change.
  auto destination_values = edited_snapshot(*source_values, request.edits);
  if (!destination_values) return std::unexpected(std::move(destination_values.error()));
  auto return_values = snapshot_scheme_values(context.power, request.expected_active);
  if (!return_values) return std::unexpected(std::move(return_values.error()));
  ProfilesPending pending{.token = storage::new_uuid_v4(context.random),
                          .return_guid = request.expected_active,
                          .return_values = std::move(*return_values),
                          .destination = storage::new_uuid_v4(context.random),
                          .destination_values = std::move(*destination_values),
                          // The copy's identity is recorded before the copy exists: a stop
                          // at any point after this leaves nothing the recovery does not remove.
                          .created = true,
                          .delete_id = std::nullopt};
  // A failure up to and including this write returns directly, since no scheme has been changed
  // yet and there is nothing to roll back.
  if (auto written = write_profiles_pending(context.folder, pending); !written) return written;
  SaveState state{std::move(*library), std::move(*name), std::move(*source_values)};
  return finish_library_transaction(
      context, create_and_commit(context, efficiency_classes, request, std::move(state), std::move(pending)));
}

}  // namespace kova::power_plan
