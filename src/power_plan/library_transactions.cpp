/*
 * Runs switches, deletes and recoveries of library schemes as journalled transactions. A switch or
 * delete passes begin_library_transaction, checks the recorded snapshot, and has open_journal
 * store the scheme to return to before a scheme is touched. commit_library then saves the library
 * with the journal's token and clears the journal, so the token later tells whether the commit
 * happened. Recovery carries an unfinished delete forward, rolls back other uncommitted
 * transactions, and for a committed one checks the destination before clearing the journal.
 */
#include "power_plan/library_transactions.h"

#include <algorithm>

#include "power_plan/scheme_guid.h"
#include "storage/uuid.h"

namespace kova::power_plan {
namespace {

// The result points into the given library's profiles, so it must not be used once that library is
// moved from or its list changes.
const Profile* find_profile(const Library& library, const std::string& id) {
  auto found = std::ranges::find(library.profiles, id, &Profile::id);
  return found == library.profiles.end() ? nullptr : &*found;
}

// A journal whose return point is the active scheme as it stands now.
Result<ProfilesPending> open_journal(const LibraryContext& context, const std::string& active,
                                     const Profile& destination, std::optional<std::string> delete_id) {
  auto return_values = snapshot_scheme_values(context.power, active);
  if (!return_values) return std::unexpected(std::move(return_values.error()));
  ProfilesPending pending{.token = storage::new_uuid_v4(context.random),
                          .return_guid = active,
                          .return_values = std::move(*return_values),
                          .destination = destination.guid,
                          .destination_values = destination.values,
                          .created = false,
                          .delete_id = std::move(delete_id)};
  // The record must be on disk before the caller gets it, because the callers go on to change
  // schemes and the recovery depends on it.
  if (auto written = write_profiles_pending(context.folder, pending); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return pending;
}

Result<void> require_active(platform::PowerSchemes& power, const std::string& expected, const char* otherwise) {
  auto active = read_active_scheme_text(power);
  if (!active) return std::unexpected(std::move(active.error()));
  if (*active != expected) return fail(otherwise);
  return {};
}

// The save must come before the clear. A stop between the two leaves a journal whose token matches
// the library, which recovery can recognise as committed; the other way round, a stop would leave
// a changed scheme with no record of it.
Result<void> commit_library(const LibraryContext& context, Library library, const std::string& token) {
  library.revision += 1;
  if (auto saved = save_profile_library(context.folder, library, token); !saved) return saved;
  return write_profiles_pending(context.folder, std::nullopt);
}

Result<void> commit_switch(const LibraryContext& context, Library library, const ProfilesPending& pending) {
  // begin_library_transaction looked at the active scheme before the journal was written; this
  // second look catches a switch made since then.
  if (auto still = require_active(context.power, pending.return_guid, kSwitchedDuringTransaction); !still) {
    return still;
  }
  if (auto activated = activate_library_scheme(context.power, pending.destination); !activated) return activated;
  if (auto holds = verify_scheme_snapshot(context.power, pending.destination, pending.destination_values); !holds) {
    return holds;
  }
  return commit_library(context, std::move(library), pending.token);
}

// Whether the destination is a copy this transaction makes, which the rollback deletes.
// The record says so: a save marks it before the copy exists, a switch or delete marks
// it false, and a real scheme is then never deleted, whatever the library lists. Only
// a journal of an earlier build carries no mark; its destination is a copy when the
// library, read, does not list it. A library that is missing or unreadable cannot
// tell, and the journal is kept.
Result<bool> destination_is_unlisted_copy(const LibraryContext& context, const ProfilesPending& pending) {
  // This tests whether the mark is present, not its value: a recorded false is returned as false
  // here, and just an absent mark goes on to the library.
  if (pending.created) return *pending.created;
  auto library = load_profile_library_if_present(context.folder);
  if (!library) return std::unexpected(std::move(library.error()));
  if (!*library) return fail(kEarlierJournalWithoutLibrary);
  return !std::ranges::any_of((*library)->profiles, [&](const Profile& p) { return p.guid == pending.destination; });
}

Result<void> roll_back(const LibraryContext& context, const ProfilesPending& pending) {
  auto active = read_active_scheme_text(context.power);
  if (!active) return std::unexpected(std::move(active.error()));
  // The transaction itself leaves one of these two active. A third scheme was chosen from outside,
  // so the rollback stops with the journal kept and that choice untouched.
  if (*active != pending.return_guid && *active != pending.destination) return fail(kOtherSchemeActive);
  // Told before anything changes, so a journal that cannot be judged changes nothing.
  auto made_here = destination_is_unlisted_copy(context, pending);
  if (!made_here) return std::unexpected(std::move(made_here.error()));
  // Compared before the activation, so that a return scheme changed from outside is not activated,
  // and again after it, before the copy is deleted.
  if (auto holds = verify_scheme_snapshot(context.power, pending.return_guid, pending.return_values); !holds) {
    return holds;
  }
  if (auto activated = activate_library_scheme(context.power, pending.return_guid); !activated) return activated;
  if (auto holds = verify_scheme_snapshot(context.power, pending.return_guid, pending.return_values); !holds) {
    return holds;
  }
  if (*made_here) {
    // Deleting the destination here would remove the very scheme that was just activated.
    if (pending.destination == pending.return_guid) return fail(kSourceCopyConflict);
    // A copy that was never made counts as deleted.
    if (auto deleted = delete_library_scheme(context.power, pending.destination); !deleted) return deleted;
  }
  return write_profiles_pending(context.folder, std::nullopt);
}

}  // namespace

Result<Library> begin_library_transaction(const LibraryContext& context, std::uint64_t expected_revision,
                                          const std::string& expected_active) {
  auto pending = read_profiles_pending(context.folder);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (*pending) return fail(kLibraryTransactionOpen);
  auto library = load_profile_library(context.folder);
  if (!library) return library;
  // The revision rises with each commit, so a caller that saw 4 while the library is now at 5 is
  // working from an outdated view and is refused.
  if (library->schema != 1 || library->revision != expected_revision) return fail(kLibraryRevisionChanged);
  if (auto active = require_active(context.power, expected_active, kActiveSwitchedOutside); !active) {
    return std::unexpected(std::move(active.error()));
  }
  return library;
}

Result<void> verify_scheme_snapshot(platform::PowerSchemes& power, const std::string& guid,
                                    const std::vector<PlanValue>& recorded) {
  const std::string changed = "方案 " + guid + " 的 AC/DC 快照已变化或缺失；未覆盖外部修改";
  if (recorded.empty()) return fail(changed);
  auto current = snapshot_scheme_values(power, guid);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current != recorded) return fail(changed);
  return {};
}

Result<void> switch_profile(const LibraryContext& context, const std::string& id, std::uint64_t expected_revision,
                            const std::string& expected_active) {
  auto library = begin_library_transaction(context, expected_revision, expected_active);
  if (!library) return std::unexpected(std::move(library.error()));
  const Profile* profile = find_profile(*library, id);
  if (!profile) return fail(kProfileMissing);
  if (auto holds = verify_scheme_snapshot(context.power, profile->guid, profile->values); !holds) return holds;
  // Switching to the scheme already active succeeds without a journal or a new revision, but the
  // snapshot check above has to pass first.
  if (profile->guid == expected_active) return {};
  auto pending = open_journal(context, expected_active, *profile, std::nullopt);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // commit_switch runs while the arguments are evaluated, so finish_library_transaction receives
  // its outcome. The library is moved away here, and profile must not be used afterwards.
  return finish_library_transaction(context, commit_switch(context, std::move(*library), *pending));
}

Result<void> delete_profile(const LibraryContext& context, const std::string& id, std::uint64_t expected_revision,
                            const std::string& expected_active) {
  auto library = begin_library_transaction(context, expected_revision, expected_active);
  if (!library) return std::unexpected(std::move(library.error()));
  const Profile* profile = find_profile(*library, id);
  if (!profile) return fail(kProfileMissing);
  if (profile->guid == expected_active) return fail(kActiveNotDeletable);
  if (library->profiles.size() <= 1) return fail(kKeepOneScheme);
  auto active = validate_scheme_guid(expected_active);
  if (!active) return std::unexpected(std::move(active.error()));
  // The active scheme is the one that remains after the delete, so it must be found among the
  // schemes before another one is removed.
  auto listed = library_scheme_exists(context.power, expected_active);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (!*listed) return fail(kKeepOneScheme);
  if (auto reason = recommendation_references_scheme(context.folder, profile->guid)) return fail(*reason);
  if (auto holds = verify_scheme_snapshot(context.power, profile->guid, profile->values); !holds) return holds;
  auto pending = open_journal(context, expected_active, *profile, profile->id);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // Not passed through finish_library_transaction: a failed delete is neither retried nor rolled
  // back here, and the recovery later continues it from the journal.
  return continue_profile_delete(context, *pending);
}

// Can be run again after a stop at different stages, so it reads the library and the schemes anew
// instead of relying on what delete_profile checked.
Result<void> continue_profile_delete(const LibraryContext& context, const ProfilesPending& pending) {
  // A matching token means the library was already saved without the entry. The lookup below would
  // then fail, and clearing the journal is all that is left.
  auto committed = library_token_matches(context.folder, pending.token);
  if (!committed) return std::unexpected(std::move(committed.error()));
  if (*committed) return write_profiles_pending(context.folder, std::nullopt);

  if (pending.destination == pending.return_guid) return fail(kDeletePaused);
  if (auto still = require_active(context.power, pending.return_guid, kDeletePaused); !still) return still;
  auto library = load_profile_library(context.folder);
  if (!library) return std::unexpected(std::move(library.error()));
  const Profile* entry = find_profile(*library, pending.delete_id.value_or(""));
  if (!entry) return fail(kDeleteEntryMissing);
  // The id alone is not enough: guid and values must agree with the journal too, so that a changed
  // entry cannot lead to deleting a different scheme.
  if (entry->guid != pending.destination || entry->values != pending.destination_values) {
    return fail(kDeleteIdentityMismatch);
  }
  auto return_listed = library_scheme_exists(context.power, pending.return_guid);
  if (!return_listed) return std::unexpected(std::move(return_listed.error()));
  if (library->profiles.size() <= 1 || !*return_listed) return fail(kKeepOneScheme);
  if (auto reason = recommendation_references_scheme(context.folder, pending.destination)) return fail(*reason);
  if (auto holds = verify_scheme_snapshot(context.power, pending.return_guid, pending.return_values); !holds) {
    return holds;
  }
  auto listed = library_scheme_exists(context.power, pending.destination);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // After a stop between the scheme's deletion and the library save, the scheme is gone but its
  // entry remains. The deletion is then skipped and the entry is still removed below.
  if (*listed) {
    if (auto holds = verify_scheme_snapshot(context.power, pending.destination, pending.destination_values); !holds) {
      return holds;
    }
    if (auto deleted = delete_library_scheme(context.power, pending.destination); !deleted) return deleted;
    auto still = library_scheme_exists(context.power, pending.destination);
    if (!still) return std::unexpected(std::move(still.error()));
    if (*still) return fail(kStillEnumerable);
  }
  std::erase_if(library->profiles, [&](const Profile& p) { return p.id == *pending.delete_id; });
  return commit_library(context, std::move(*library), pending.token);
}

Result<bool> recover_library_transaction(const LibraryContext& context) {
  auto pending = read_profiles_pending(context.folder);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (!*pending) return false;
  const ProfilesPending& record = **pending;
  if (record.schema != 1) return fail(kPendingVersionUnsupported);
  Result<void> settled;
  if (record.delete_id) {
    settled = continue_profile_delete(context, record);
  } else {
    auto committed = library_token_matches(context.folder, record.token);
    if (!committed) return std::unexpected(std::move(committed.error()));
    if (*committed) {
      // The commit already happened, so nothing is rolled back. If the destination no longer holds
      // the recorded values, the error is returned and the journal stays.
      settled = verify_scheme_snapshot(context.power, record.destination, record.destination_values);
      if (settled) settled = write_profiles_pending(context.folder, std::nullopt);
    } else {
      settled = roll_back(context, record);
    }
  }
  if (!settled) return std::unexpected(std::move(settled.error()));
  return true;
}

Result<void> finish_library_transaction(const LibraryContext& context, Result<void> step) {
  if (step) return step;
  auto recovered = recover_library_transaction(context);
  // This tests whether the recovery succeeded, not the bool it carries. The result is a failure
  // either way, even when the recovery confirms a commit whose journal could not be cleared; the
  // suffix tells the caller how it was settled.
  if (recovered) return fail(step.error().message + kRecoveredSuffix);
  return fail(step.error().message + kRecoveryUnfinished + recovered.error().message);
}

}  // namespace kova::power_plan
