// The custom plan: saves into fresh copies, the restore that deletes them, and the
// recovery of a save that was cut short.
#include "power_plan/custom_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "library_fixture.h"
#include "platform/sim/machine/fault_plan.h"
#include "power_plan/scheme_access.h"

namespace kova::power_plan {
namespace {

using testing::kBalanced;
using testing::kHighPerformance;
using testing::kMinCores;
using testing::kProcessor;


// Drives saves, restores and recovery against the simulated machine, then reads the schemes and
// the stored records back separately, so a test does not rely on what a call reported about
// itself.
class CustomPlanTest : public testing::PowerPlanFolderTest {
 public:
  // An edit gives the key, the value the caller last saw and the value wanted: {"min_cores", 10,
  // 40} passes while the source holds 10, but with 11 as the seen value it is refused as stale.
  Result<void> save(const std::string& source, const std::vector<CustomEdit>& edits) {
    return save_custom_plan_edits(context(), unknown_cpu_topology, state_, source, edits);
  }
  // The outer dereference opens the load's result, the inner one the optional record, so this
  // needs a readable plan on file: call it after a save that succeeded.
  CustomPlan plan() { return **load_custom_plan(folder()); }
  std::uint32_t ac(const std::string& scheme, const char* setting) {
    return sim_power().value(scheme, kProcessor, setting)->ac;
  }

  // Shared by the saves of one test, so a second save runs with whatever the first left in it.
  // Each test gets a new fixture and with it a new state.
  PowerPlanState state_;
};

TEST_F(CustomPlanTest, AFirstSaveWritesAFreshCopyAndLeavesTheSourceAlone) {
  std::optional<CustomPending> before_copy;
  // The hook reads the pending record at the moment the copy is about to be made. Were the name
  // recorded later, a process stopped right after the duplication would leave a copy that recovery
  // could not identify. If no duplication happens the optional stays empty and the assertion below
  // ends the test.
  sim_power().before_call("PowerDuplicateScheme", 0, [&] { before_copy = **load_custom_pending(folder()); });
  ASSERT_TRUE(save(kBalanced, {{"min_cores", 10, 40}}));
  const CustomPlan first = plan();
  ASSERT_TRUE(before_copy);
  EXPECT_EQ(before_copy->return_guid, kBalanced);
  EXPECT_EQ(before_copy->candidate_guid, first.candidate_guid) << "the copy is named before it exists";
  EXPECT_EQ(active(), first.candidate_guid);
  EXPECT_EQ(ac(first.candidate_guid, kMinCores), 40u);
  EXPECT_EQ(ac(kBalanced, kMinCores), 10u);
  EXPECT_EQ(first.source_guid, kBalanced);
  EXPECT_EQ(first.changes, (std::vector<PowerPlanChange>{{"min_cores", 10, 40, 40}}));
  EXPECT_TRUE(first.retired_guids.empty());
  EXPECT_FALSE(record_exists(kCustomPendingFile));
  EXPECT_EQ(*read_friendly_name(power(), *validate_scheme_guid(first.candidate_guid)), kCustomPlanName);

  // The second save starts from the copy; a key changed twice keeps its first original.
  ASSERT_TRUE(save(first.candidate_guid, {{"min_cores", 40, 60}, {"epp", 33, 20}}));
  const CustomPlan second = plan();
  EXPECT_NE(second.candidate_guid, first.candidate_guid);
  EXPECT_EQ(active(), second.candidate_guid);
  // Source and snapshot carry over although this save was made from the first copy: the plan has
  // to lead back to kBalanced, not to a copy in between.
  EXPECT_EQ(second.source_guid, kBalanced);
  EXPECT_EQ(second.source_snapshot, first.source_snapshot);
  EXPECT_EQ(second.retired_guids, std::vector<std::string>{first.candidate_guid});
  // Rows are merged by key: 10 to 40 and then 40 to 60 becomes one row from 10 to 60. The epp row
  // is new and starts at the 33 it had in the copy.
  EXPECT_EQ(second.changes, (std::vector<PowerPlanChange>{{"min_cores", 10, 60, 60}, {"epp", 33, 20, 20}}));
  EXPECT_TRUE(listed(first.candidate_guid)) << "a save never deletes an earlier copy";

  // The restore deletes the retired copies, then the current one, and returns.
  std::vector<std::string> deleted;
  // One hook per expected deletion. Each records the first copy while that is still listed,
  // otherwise the second, so the right order gives first, second. Deleting the second copy first
  // would record the first one twice and fail the comparison.
  for (int i = 0; i < 2; ++i) {
    sim_power().before_call("PowerDeleteScheme", 0, [&] {
      deleted.push_back(listed(first.candidate_guid) ? first.candidate_guid : second.candidate_guid);
    });
  }
  EXPECT_EQ(*restore_custom_plan(context()), true);
  EXPECT_EQ(active(), kBalanced);
  EXPECT_FALSE(listed(first.candidate_guid));
  EXPECT_FALSE(listed(second.candidate_guid));
  EXPECT_EQ(deleted, (std::vector<std::string>{first.candidate_guid, second.candidate_guid}));
  EXPECT_FALSE(record_exists(kCustomPlanFile));
  // With the plan record gone, a further restore answers false, meaning nothing to restore, and
  // not an error.
  EXPECT_EQ(*restore_custom_plan(context()), false);
}

TEST_F(CustomPlanTest, RefusalsLeaveDocumentsAndSchemesUntouched) {
  struct Case {
    const char* name;
    std::function<void(CustomPlanTest&)> arrange;
    std::string source;
    std::vector<CustomEdit> edits;
    std::string message;
  };
  // All 34 edits repeat one key, yet the expected message is the one about the count, so the
  // number of edits is judged before repeated keys.
  std::vector<CustomEdit> all_keys(34, CustomEdit{"min_cores", 10, 40});
  // The high performance row first sets that scheme's value to 10, so the edit's seen value
  // matches and the refusal is about the scheme not being active.
  const Case cases[] = {
      {"no_edits", nullptr, kBalanced, {}, kEditCountInvalid},
      {"too_many_edits", nullptr, kBalanced, all_keys, kEditCountInvalid},
      {"unchanged", nullptr, kBalanced, {{"min_cores", 10, 10}}, "min_cores 没有实际改动"},
      {"stale", nullptr, kBalanced, {{"min_cores", 11, 40}}, "min_cores 已被外部修改，请刷新后重新编辑"},
      {"same_key_twice", nullptr, kBalanced, {{"min_cores", 10, 40}, {"min_cores", 10, 50}}, kEditRelationsRefused},
      {"not_the_active_scheme",
       [](auto& t) { t.sim_power().outside_set_value(kHighPerformance, kProcessor, kMinCores, {10, 10}); },
       kHighPerformance, {{"min_cores", 10, 40}}, kCustomActiveSwitched},
      {"calibration_journal",
       [](auto& t) {
         t.leave_record(kCalibrationJournalFile, R"({"schema":1,"phase":"measuring_baseline","source_guid":"x",)"
                                                 R"("temporary_guids":[],"started_at_unix_ms":0})");
       }, kBalanced, {{"min_cores", 10, 40}},
       kCalibrationUnfinished},
      {"adopted_upper_case_braced",
       [](auto& t) {
         // Adopts kBalanced into the library while the request spells it in upper case with
         // braces. The match has to be made on the normalised GUID, since comparing the plain
         // texts would miss the adoption.
         Library library;
         ASSERT_TRUE(register_scheme_profile(t.context(), library, kBalanced, "original", {}));
         ASSERT_TRUE(save_profile_library(t.folder(), library, ""));
       },
       "{381B4222-F694-41F0-9685-FF5BB260DF2E}", {{"min_cores", 10, 40}}, kSchemeAdopted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.arrange) c.arrange(*this);
    const auto duplicates = sim_power().calls("PowerDuplicateScheme");
    auto result = save(c.source, c.edits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(sim_power().calls("PowerDuplicateScheme"), duplicates);
    EXPECT_FALSE(record_exists(kCustomPendingFile));
    EXPECT_FALSE(record_exists(kCustomPlanFile));
    EXPECT_EQ(active(), kBalanced);
    // A row may leave a calibration journal or a library behind. Removing the folder stops it from
    // causing the next row's refusal.
    std::filesystem::remove_all(*power_plan_dir(platform().environment));
  }
}

TEST_F(CustomPlanTest, ASaveWhileAnotherTransactionHoldsTheLockIsRefusedAtOnce) {
  // Held until the test ends, so a save that waited for the lock would have nothing to wake it. It
  // has to give up with the busy message.
  std::lock_guard held(power_plan_transaction_lock());
  EXPECT_EQ(save(kBalanced, {{"min_cores", 10, 40}}).error().message, kCustomSaveBusy);
}

TEST_F(CustomPlanTest, AFailedDuplicationIsRolledBackAndLeavesNoJournal) {
  // The pending record is already on file when the duplication fails, so the rollback must remove
  // it as well. The failure code ends the message as decimal text.
  faults().fail_next("PowerDuplicateScheme", 5);
  EXPECT_EQ(save(kBalanced, {{"min_cores", 10, 40}}).error().message, std::string(kCustomDuplicateFailed) + "5");
  EXPECT_EQ(active(), kBalanced);
  EXPECT_FALSE(record_exists(kCustomPendingFile));
  EXPECT_FALSE(record_exists(kCustomPlanFile));
}

TEST_F(CustomPlanTest, ARestoreStopsOnARetiredCopyThatIsTheSource) {
  ASSERT_TRUE(save(kBalanced, {{"min_cores", 10, 40}}));
  CustomPlan broken = plan();
  // A damaged plan that lists its own source among the copies to delete. Following it blindly
  // would delete the scheme the restore is meant to return to.
  broken.retired_guids = {kBalanced};
  ASSERT_TRUE(store_custom_plan(folder(), broken));
  EXPECT_EQ(restore_custom_plan(context()).error().message, kRestoreIdentityConflict);
  // The restore had already marked the plan and switched back to kBalanced when it stopped. The
  // record stays on file with that mark.
  EXPECT_TRUE(plan().restoring);
  EXPECT_EQ(active(), kBalanced);
  EXPECT_TRUE(listed(kBalanced));
}

TEST_F(CustomPlanTest, AProcessKilledBetweenCopyAndCommitIsRolledBackAtTheNextStart) {
  // The statement runs in a child process that dies at the activation: the copy exists and is
  // named in the pending record, but no plan is committed yet.
  EXPECT_EXIT(
      {
        faults().crash_at("PowerSetActiveScheme", 0);
        (void)save(kBalanced, {{"min_cores", 10, 40}});
      },
      ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
  restart_process();
  const auto pending = **load_custom_pending(folder());
  ASSERT_TRUE(pending.candidate_guid);
  EXPECT_TRUE(listed(*pending.candidate_guid));
  ASSERT_TRUE(finish_custom_plan_recovery(context()));
  EXPECT_FALSE(listed(*pending.candidate_guid));
  EXPECT_EQ(active(), kBalanced);
  EXPECT_FALSE(record_exists(kCustomPendingFile));
  EXPECT_FALSE(record_exists(kCustomPlanFile));
}

TEST_F(CustomPlanTest, TheStatusTellsTheStateOfThePlan) {
  PowerPlanStatus base;
  base.message = "base";
  base.recommendation = PowerPlanRecommendation{};
  EXPECT_EQ(describe_custom_plan_state(folder(), base).message, "base");

  // Only the return scheme is known here. The status shows it as the source and leaves the
  // candidate empty, and it drops the recommendation while the record is pending.
  ASSERT_TRUE(store_custom_pending(folder(), CustomPending{.return_guid = kBalanced}));
  auto pending_only = describe_custom_plan_state(folder(), base);
  EXPECT_EQ(pending_only.message, kCustomPendingFirst);
  EXPECT_EQ(json::to_compact(*pending_only.custom),
            std::string(R"({"candidate_guid":"","source_guid":")") + kBalanced + R"(","active":false,"changes":[]})");
  EXPECT_FALSE(pending_only.recommendation);
  ASSERT_TRUE(store_custom_pending(folder(), std::nullopt));

  ASSERT_TRUE(save(kBalanced, {{"min_cores", 10, 40}}));
  base.active_guid = active();
  auto applied = describe_custom_plan_state(folder(), base);
  EXPECT_EQ(applied.message, kCustomApplied);
  EXPECT_TRUE(applied.custom->active);
  // No scheme is switched here. The description compares the plan's copy with the active GUID it
  // is handed, so changing that field alone turns "applied" into "kept inactive".
  base.active_guid = kHighPerformance;
  EXPECT_EQ(describe_custom_plan_state(folder(), base).message, kCustomKeptInactive);
}

}  // namespace
}  // namespace kova::power_plan
