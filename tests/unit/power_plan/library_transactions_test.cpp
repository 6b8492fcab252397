// The library's switch and delete transactions, their refusals, and the recovery of
// what an interrupted or failed transaction left behind.
#include "power_plan/library_transactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "json/record.h"
#include "library_fixture.h"
#include "power_plan/library_listing.h"
#include "platform/sim/machine/fault_plan.h"

namespace kova::power_plan {
namespace {

using testing::kBalanced;
using testing::kHighPerformance;
using testing::kMinCores;
using testing::kPowerSaver;
using testing::kProcessor;


// Runs switches, deletes and recoveries against a library of three recorded schemes at revision 0.
// The tests watch four things together: the active scheme, the schemes the system lists, the
// library document and the journal. A transaction writes its journal first, changes the system,
// commits the library under the journal's token and removes the journal last, so recovery can tell
// from what is left whether to roll back or confirm.
class LibraryTransactionsTest : public testing::PowerPlanFolderTest {
 public:
  // Balanced (active), High performance and Power saver, as the listing records them.
  void SetUp() override {
    // The base must run first: it creates the writer that folder() and context() dereference.
    PowerPlanFolderTest::SetUp();
    Library library;
    for (const char* scheme : {kBalanced, kHighPerformance, kPowerSaver}) {
      ASSERT_TRUE(register_scheme_profile(context(), library, scheme, "original", {}));
    }
    // One save after all three registrations leaves the revision at 0, the number that switch_to
    // and remove pass on.
    ASSERT_TRUE(save_profile_library(folder(), library, ""));
  }
  Library library() { return *load_profile_library(folder()); }
  // Callers pass a temporary library, so the reference holds only to the end of that expression;
  // id_of and the tests copy or compare within it.
  const Profile& profile_of(const Library& lib, const char* scheme) {
    return *std::ranges::find(lib.profiles, std::string(scheme), &Profile::guid);
  }
  std::string id_of(const char* scheme) { return profile_of(library(), scheme).id; }
  // Decodes the raw record as StoredLibrary, because the token is stored beside the library's
  // content.
  std::string stored_token() { return json::decode_text<StoredLibrary>(record(kProfilesFile))->token; }

  // Revision 0 and Balanced are what the caller claims to have seen, so this helper fits only
  // while both still hold. After a commit, tests call the transaction directly with the new
  // revision.
  Result<void> switch_to(const char* scheme) { return switch_profile(context(), id_of(scheme), 0, kBalanced); }
  Result<void> remove(const char* scheme) { return delete_profile(context(), id_of(scheme), 0, kBalanced); }
};

TEST_F(LibraryTransactionsTest, ASwitchJournalsFirstThenActivatesAndCommitsItsToken) {
  std::optional<ProfilesPending> during;
  // The hook runs just before the first activation, the one moment when the journal must exist and
  // the system is still unchanged.
  sim_power().before_call("PowerSetActiveScheme", 0, [&] { during = *read_profiles_pending(folder()); });
  ASSERT_TRUE(switch_to(kHighPerformance));
  // Stays empty if the hook never ran or found no journal.
  ASSERT_TRUE(during);
  EXPECT_EQ(during->return_guid, kBalanced);
  EXPECT_EQ(during->destination, kHighPerformance);
  // The journal carries the recorded values of the destination, which lets recovery notice a
  // change from outside.
  EXPECT_EQ(during->destination_values, profile_of(library(), kHighPerformance).values);
  // False marks a scheme that existed before the transaction, so a rollback must not delete it.
  EXPECT_EQ(during->created, false);
  EXPECT_FALSE(during->delete_id);
  EXPECT_EQ(active(), kHighPerformance);
  EXPECT_EQ(library().revision, 1u);
  // The token in the library is the commit mark: a journal whose token matches it belongs to a
  // finished transaction.
  EXPECT_EQ(stored_token(), during->token);
  EXPECT_FALSE(record_exists(kProfilesPendingFile));
}

TEST_F(LibraryTransactionsTest, SwitchingToTheActiveProfileChangesNothing) {
  const std::string before = record(kProfilesFile);
  ASSERT_TRUE(switch_to(kBalanced));
  // Comparing the whole text also rules out a new revision or token, not just a changed profile.
  EXPECT_EQ(record(kProfilesFile), before);
  EXPECT_FALSE(record_exists(kProfilesPendingFile));
  EXPECT_EQ(sim_power().activations(), 0u);
}

// The cases share one machine and their changes add up: the edited High performance and the
// recommendation file stay for the later ones. Each case therefore takes its own copy of the
// library text.
TEST_F(LibraryTransactionsTest, StaleViewsMissingProfilesAndChangedSchemesAreRefusedWithoutATrace) {
  struct Case {
    const char* name;
    std::function<Result<void>(LibraryTransactionsTest&)> run;
    std::string message;
  };
  // Built at run time because the message ends with the path of the record, which depends on the
  // environment.
  const std::string held_recommendation =
      std::string(kRecommendationReadPrefix) +
      platform::os_error_text(platform::sys_error(platform::win32::kSharingViolation)) + "（" +
      record_path(kRecommendationFile) + "）";
  const Case cases[] = {
      {"old_revision", [](auto& t) { return switch_profile(t.context(), t.id_of(kHighPerformance), 7, kBalanced); },
       kLibraryRevisionChanged},
      {"other_active_seen",
       [](auto& t) { return switch_profile(t.context(), t.id_of(kHighPerformance), 0, kPowerSaver); },
       kActiveSwitchedOutside},
      {"no_such_profile", [](auto& t) { return switch_profile(t.context(), "nope", 0, kBalanced); }, kProfileMissing},
      {"destination_edited_outside",
       [](auto& t) {
         // The live values no longer match the recorded ones, so the switch stops before its
         // journal and the outside edit is kept.
         t.sim_power().outside_set_value(kHighPerformance, kProcessor, kMinCores, {77, 77});
         return t.switch_to(kHighPerformance);
       },
       std::string("方案 ") + kHighPerformance + " 的 AC/DC 快照已变化或缺失；未覆盖外部修改"},
      {"delete_active", [](auto& t) { return t.remove(kBalanced); }, kActiveNotDeletable},
      {"delete_recommended",
       [](auto& t) {
         // Only candidate_guid matters here: it names Power saver, which blocks the delete.
         t.leave_record(kRecommendationFile, std::string(R"({"schema":1,"candidate_id":"c","candidate_name":"n",)") +
                                                 R"("candidate_guid":")" + kPowerSaver + R"(","source_guid":"x",)" +
                                                 R"("baseline_score":0,"candidate_score":0,"improvement_percent":0,)" +
                                                 R"("changes":[],"created_at_unix_ms":0})");
         return t.remove(kPowerSaver);
       },
       kReferencedByRecommendation},
      {"delete_beside_a_recommendation_a_scanner_holds",
       [](auto& t) {
         t.leave_record(kRecommendationFile, "{}");
         // The id is looked up before the fault is armed, since id_of reads the library itself and
         // would use up the one skipped ReadFile. That is also why remove() is not used here.
         const std::string id = t.id_of(kPowerSaver);
         // The library is read first, then the recommendation that may name the scheme.
         t.faults().fail_next("ReadFile", platform::win32::kSharingViolation, 1);
         return delete_profile(t.context(), id, 0, kBalanced);
       },
       held_recommendation},
      // The scheme it names would otherwise be taken in as an original.
      {"list_beside_a_recommendation_a_scanner_holds",
       [](auto& t) {
         t.leave_record(kRecommendationFile, "{}");
         // Gives the listing a scheme to take in, whose kind depends on the recommendation it
         // cannot read.
         t.sim_power().add_bare_schemes(1);
         // The recommendation is the third file the listing reads.
         t.faults().fail_next("ReadFile", platform::win32::kSharingViolation, 2);
         return list_profile_library(t.context());
       },
       held_recommendation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = record(kProfilesFile);
    auto result = c.run(*this);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(record(kProfilesFile), before);
    // Each refusal comes before the journal is written, so there is nothing to recover.
    EXPECT_FALSE(record_exists(kProfilesPendingFile));
    EXPECT_EQ(active(), kBalanced);
  }
}

TEST_F(LibraryTransactionsTest, ADeleteRemovesTheSchemeAndItsEntryButNeverTheLastProfile) {
  ASSERT_TRUE(remove(kPowerSaver));
  EXPECT_FALSE(listed(kPowerSaver));
  EXPECT_EQ(library().profiles.size(), 2u);
  EXPECT_EQ(library().revision, 1u);
  EXPECT_FALSE(record_exists(kProfilesPendingFile));

  Library single = library();
  // Balanced leaves only the record and stays active in the system. High performance is then the
  // sole entry but not the active scheme, so the refusal can come only from the count.
  std::erase_if(single.profiles, [](const Profile& p) { return p.guid == kBalanced; });
  ASSERT_TRUE(save_profile_library(folder(), single, ""));
  // The delete above raised the revision to 1 and the save kept it, so 1 is the current view here.
  EXPECT_EQ(delete_profile(context(), id_of(kHighPerformance), 1, kBalanced).error().message, kKeepOneScheme);
  EXPECT_TRUE(listed(kHighPerformance));
}

TEST_F(LibraryTransactionsTest, ADeleteWhoseSchemeStaysListedKeepsItsJournalForTheRecovery) {
  // Windows answers "not found" yet still lists the scheme.
  faults().fail_next("PowerDeleteScheme", 2);
  // The listing decides, not the return code: a scheme that can still be enumerated does not count
  // as deleted.
  EXPECT_EQ(remove(kPowerSaver).error().message, kStillEnumerable);
  EXPECT_TRUE(listed(kPowerSaver));
  // The entry stays because the library is committed only after the scheme is really gone.
  EXPECT_EQ(library().profiles.size(), 3u);
  ASSERT_TRUE(record_exists(kProfilesPendingFile));
  // While a journal is open, even a transaction on another scheme is refused.
  EXPECT_EQ(switch_to(kHighPerformance).error().message, kLibraryTransactionOpen);

  // True means that a journal was settled. The injected failure was used up by the first attempt,
  // so this time the delete goes through and is completed, not rolled back.
  EXPECT_EQ(*recover_library_transaction(context()), true);
  EXPECT_FALSE(listed(kPowerSaver));
  EXPECT_EQ(library().profiles.size(), 2u);
  EXPECT_FALSE(record_exists(kProfilesPendingFile));
  EXPECT_EQ(*recover_library_transaction(context()), false) << "nothing left to settle";
}

TEST_F(LibraryTransactionsTest, ACommittedDeleteOnlyLosesItsJournal) {
  ProfilesPending pending{.token = "t-1", .return_guid = kBalanced, .destination = kPowerSaver,
                          .delete_id = id_of(kPowerSaver)};
  // Saved under the same token as the journal, which is how a committed transaction looks when
  // only the journal's removal is missing.
  ASSERT_TRUE(save_profile_library(folder(), library(), "t-1"));
  ASSERT_TRUE(write_profiles_pending(folder(), pending));
  const auto calls = sim_power().all_calls();
  ASSERT_TRUE(recover_library_transaction(context()));
  // No power call at all: the matching token is enough, so recovery neither deletes nor activates
  // anything.
  EXPECT_EQ(sim_power().all_calls(), calls);
  // Power saver was left in place on purpose, so a delete carried out again would show here.
  EXPECT_TRUE(listed(kPowerSaver));
  EXPECT_EQ(library().profiles.size(), 3u);
  EXPECT_FALSE(record_exists(kProfilesPendingFile));
}

TEST_F(LibraryTransactionsTest, AJournalOfAnotherVersionBlocksEveryChange) {
  // Every other field is present, so the version is the only reason to refuse.
  const std::string text = R"({"schema":2,"token":"t","return_guid":"a","return_values":[],)"
                           R"("destination":"b","destination_values":[],"created":false})";
  leave_record(kProfilesPendingFile, text);
  EXPECT_EQ(recover_library_transaction(context()).error().message, kPendingVersionUnsupported);
  EXPECT_EQ(switch_to(kHighPerformance).error().message, kLibraryTransactionOpen);
  // The text stays as it was, so a build that knows this version can still settle it.
  EXPECT_EQ(record(kProfilesPendingFile), text);
}

// A process killed at each step of a switch, and the recovery at the next start.
struct SwitchCrash {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* operation;
  // The number of calls let through before the crash. For MoveFileExW, 1 lets the journal's write
  // finish and stops at the library's.
  int skip;
  const char* active_after_crash;
  const char* active_after_recovery;
  // Reaches 1 only where the library was committed before the crash; a rollback leaves it at 0.
  std::uint64_t revision_after_recovery;
};

class LibrarySwitchCrashes : public LibraryTransactionsTest, public ::testing::WithParamInterface<SwitchCrash> {};

TEST_P(LibrarySwitchCrashes, AreRolledBackOrConfirmedAtTheNextStart) {
  const SwitchCrash& c = GetParam();
  // Google Test runs the statement in a child process, so the armed crash and the child's memory
  // do not reach this one. restart_process() then opens the machine as the child left it.
  EXPECT_EXIT(
      {
        faults().crash_at(c.operation, c.skip);
        (void)switch_to(kHighPerformance);
      },
      ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  restart_process();
  EXPECT_EQ(active(), c.active_after_crash);
  // The journal outlives all three crashes, also the one after the commit, because removing it is
  // the last step.
  ASSERT_TRUE(record_exists(kProfilesPendingFile));
  auto recovered = recover_library_transaction(context());
  ASSERT_TRUE(recovered) << recovered.error().message;
  // Both outcomes, rolled back and confirmed, report true: a journal was found and settled.
  EXPECT_TRUE(*recovered);
  EXPECT_EQ(active(), c.active_after_recovery);
  EXPECT_EQ(library().revision, c.revision_after_recovery);
  EXPECT_FALSE(record_exists(kProfilesPendingFile));
  EXPECT_TRUE(listed(kHighPerformance)) << "a switch never deletes";
}

// The steps follow the order of a switch: activation, the library's commit, the journal's removal.
// Only a crash at the last one keeps High performance active.
INSTANTIATE_TEST_SUITE_P(
    Steps, LibrarySwitchCrashes,
    ::testing::Values(
        // The journal is written; nothing else happened.
        SwitchCrash{"journal_written", "PowerSetActiveScheme", 0, kBalanced, kBalanced, 0},
        // Switched, the library not yet committed: back to where it began.
        SwitchCrash{"switched", "MoveFileExW", 1, kHighPerformance, kBalanced, 0},
        // Committed, the journal not yet removed: the commit stands.
        SwitchCrash{"committed", "SetFileInformationByHandle", 0, kHighPerformance, kHighPerformance, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A switch's record says its destination is no copy: the rollback never deletes it, not
// even when "profiles.json" went missing in between and so lists nothing.
TEST_F(LibraryTransactionsTest, ARolledBackSwitchNeverDeletesItsDestinationWhateverTheLibraryLists) {
  // The crash falls between activation and commit, so High performance is active and the journal
  // is still open.
  EXPECT_EXIT(
      {
        faults().crash_at("MoveFileExW", 1);
        (void)switch_to(kHighPerformance);
      },
      ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  restart_process();
  ASSERT_EQ(read_profiles_pending(folder())->value().created, false);
  // With the library gone no scheme is listed, so the journal's created mark alone must protect
  // the destination.
  ASSERT_TRUE(platform().files.delete_file(record_path(kProfilesFile)));
  auto recovered = recover_library_transaction(context());
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_TRUE(listed(kHighPerformance)) << "Windows' own scheme stays";
  EXPECT_EQ(active(), kBalanced);
  EXPECT_FALSE(record_exists(kProfilesPendingFile));
}

TEST_F(LibraryTransactionsTest, ARecoveryNeverTakesOverAThirdSchemeTheUserSwitchedTo) {
  EXPECT_EXIT(
      {
        faults().crash_at("MoveFileExW", 1);
        (void)switch_to(kHighPerformance);
      },
      ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  restart_process();
  // The journal knows Balanced as the way back and High performance as the destination. Power
  // saver is neither, so the user must have chosen it since.
  sim_power().outside_set_active(kPowerSaver);
  const std::string journal = record(kProfilesPendingFile);
  EXPECT_EQ(recover_library_transaction(context()).error().message, kOtherSchemeActive);
  EXPECT_EQ(active(), kPowerSaver);
  // The journal is kept unchanged, so the transaction can still be settled later.
  EXPECT_EQ(record(kProfilesPendingFile), journal);
}

TEST_F(LibraryTransactionsTest, AFailedSwitchStepIsSettledAtOnceAndSaysSo) {
  // The destination reads back different after the switch: the step fails, and the
  // immediate recovery returns to Balanced.
  sim_power().before_call("PowerSetActiveScheme", 0, [&] {
    // The edit lands after the check before the switch and before the activation, so only the
    // check that follows the switch can see it.
    sim_power().outside_set_value(kHighPerformance, kProcessor, kMinCores, {66, 66});
  });
  auto result = switch_to(kHighPerformance);
  ASSERT_FALSE(result);
  // The original reason comes first and the suffix adds that recovery has already put things back.
  EXPECT_EQ(result.error().message, std::string("方案 ") + kHighPerformance +
                                        " 的 AC/DC 快照已变化或缺失；未覆盖外部修改" + kRecoveredSuffix);
  EXPECT_EQ(active(), kBalanced);
  EXPECT_FALSE(record_exists(kProfilesPendingFile));
  EXPECT_EQ(library().revision, 0u);

  // When the way back is changed too, the journal stays and both messages show.
  sim_power().before_call("PowerSetActiveScheme", 0, [&] {
    sim_power().outside_set_value(kPowerSaver, kProcessor, kMinCores, {55, 55});
    // Balanced no longer matches the return values in the journal, so recovery cannot go back
    // without covering an outside edit.
    sim_power().outside_set_value(kBalanced, kProcessor, kMinCores, {44, 44});
  });
  // High performance still holds the 66 from the first part and would be refused before the
  // switch, so Power saver is the destination this time.
  auto to_saver = switch_profile(context(), id_of(kPowerSaver), 0, kBalanced);
  ASSERT_FALSE(to_saver);
  EXPECT_NE(to_saver.error().message.find(kRecoveryUnfinished), std::string::npos) << to_saver.error().message;
  EXPECT_TRUE(record_exists(kProfilesPendingFile));
}

}  // namespace
}  // namespace kova::power_plan
