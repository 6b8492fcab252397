// Applying a calibration recommendation and going back: the switch to the candidate,
// the three ways back (an applied custom plan, the library's switch, the direct
// restore that deletes the candidate), and the refusals that protect schemes the
// user switched to or changed.
#include "power_plan/recommendation_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "library_fixture.h"
#include "power_plan/custom_plan.h"
#include "power_plan/library_listing.h"
#include "power_plan/power_plan_tasks.h"
#include "power_plan/status_view.h"
#include "power_plan/scheme_access.h"

namespace kova::power_plan {
namespace {

using testing::kBalanced;
using testing::kHighPerformance;
using testing::kMinCores;
using testing::kProcessor;

// Compared as plain text with what active() and Profile::guid give, so it must stay in the
// lowercase, brace-free form those return.
constexpr const char* kCandidate = "c0ffee00-0000-4000-8000-00000000000c";
constexpr const char* kEpp = "36687f9e-e3a5-4dbf-b1dc-15eb381c6863";

// Tests start with Balanced active and, beside it, a copy of Balanced under kCandidate whose
// minimum cores are 40. That is the machine as a calibration run leaves it, except for the record,
// which a test adds with place_recommendation when it wants one.
class RecommendationTest : public testing::PowerPlanFolderTest {
 public:
  // The base comes first because it provides the simulated machine that the two steps below
  // change. The case loop further down also calls this directly to start over.
  void SetUp() override {
    PowerPlanFolderTest::SetUp();
    ASSERT_TRUE(duplicate_power_scheme(power(), *validate_scheme_guid(kBalanced), *validate_scheme_guid(kCandidate)));
    // Both halves must be the 40 that place_recommendation records. With any other value the apply
    // answers kCandidateReadBackDiffers, as the case with {30, 40} shows.
    sim_power().outside_set_value(kCandidate, kProcessor, kMinCores, {40, 40});
  }
  // The run changed min_cores from 10 to 40 and recorded the source's min_cores.
  void place_recommendation(bool with_source_snapshot = true) {
    PowerPlanRecommendation recommendation;
    recommendation.schema = 1;
    recommendation.candidate_id = "c1";
    recommendation.candidate_guid = kCandidate;
    recommendation.source_guid = kBalanced;
    recommendation.changes = {{"min_cores", 10, 40, 40}};
    // Without the snapshot the restore has no recorded source values to compare, so an edited
    // Balanced no longer stops it. The apply still refuses, since the change row itself carries
    // the source's 10.
    if (with_source_snapshot) recommendation.source_snapshot = {{"min_cores", 10, 10, 10}};
    leave_record(kRecommendationFile, write_recommendation_json(recommendation));
  }
  // Folds success and refusal into one string so that a table can hold either. The "OK " prefix
  // keeps them apart, and the case loop relies on it to tell whether the restore went through.
  std::string message_of(const Result<PowerPlanStatus>& result) {
    return result ? "OK " + result->message : result.error().message;
  }
  bool candidate_listed() { return listed(kCandidate); }

  // One state serves all calls of a test, so what restore_task leaves in it is what
  // read_power_plan_status later reports.
  PowerPlanState state_;
};

// Walks the whole round trip with no library on disk, which is why the restore takes the direct
// way: back to Balanced, then the candidate scheme and the record are removed.
TEST_F(RecommendationTest, ApplySwitchesToTheCandidateAndTheDirectRestoreGoesBackAndDeletesIt) {
  EXPECT_EQ(message_of(apply_calibration_recommendation(context())), kNoRecommendationToApply);
  place_recommendation();
  auto applied = apply_calibration_recommendation(context());
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(active(), kCandidate);
  EXPECT_EQ(applied->phase, PowerPlanPhase::applied);
  EXPECT_EQ(applied->progress_percent, 100);
  EXPECT_EQ(applied->progress_detail, kRecommendationApplied);
  EXPECT_EQ(applied->active_guid, kCandidate);
  EXPECT_EQ(applied->source_guid, kBalanced);
  ASSERT_TRUE(applied->recommendation);
  EXPECT_EQ(applied->recommendation->candidate_guid, kCandidate);

  // Counted after the first apply, so the comparison below shows that the repeat succeeds without
  // activating the scheme a second time.
  const auto switches = sim_power().activations();
  ASSERT_TRUE(apply_calibration_recommendation(context())) << "a repeat finds the candidate active";
  EXPECT_EQ(sim_power().activations(), switches);

  auto restored = restore_pre_calibration_scheme(context());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->message, kRestoredDirectly);
  EXPECT_EQ(restored->phase, PowerPlanPhase::idle);
  EXPECT_EQ(restored->progress_percent, 0);
  EXPECT_EQ(restored->active_guid, kBalanced);
  EXPECT_FALSE(restored->recommendation);
  EXPECT_EQ(active(), kBalanced);
  EXPECT_FALSE(candidate_listed());
  EXPECT_FALSE(record_exists(kRecommendationFile));

  // The first restore consumed the record, so a second one is refused instead of switching again.
  EXPECT_EQ(message_of(restore_pre_calibration_scheme(context())), kNoRecommendationToRestore);
}

TEST_F(RecommendationTest, SchemesTheUserSwitchedToOrChangedAreNeverTakenOver) {
  // apply and restore hold the expected message_of text. A restore text starting with "OK" also
  // tells the loop that the candidate and the record are gone afterwards.
  struct Case {
    const char* name;
    bool with_source_snapshot;
    std::function<void(RecommendationTest&)> arrange;
    std::string apply;
    std::string restore;
  };
  // Balanced starts with 10 in both halves. Setting {20, 10} changes one half, which is enough for
  // a refusal. With a snapshot that edit stops both directions; without one it stops just the
  // apply. A changed candidate stops the apply but not the restore, which goes back to Balanced
  // and discards the candidate anyway.
  const Case cases[] = {
      {"third_scheme_active", true, [](RecommendationTest& t) { t.sim_power().outside_set_active(kHighPerformance); },
       kThirdSchemeNotTakenOver, kThirdSchemeNotOverwritten},
      {"recorded_source_value_changed", true,
       [](RecommendationTest& t) { t.sim_power().outside_set_value(kBalanced, kProcessor, kMinCores, {20, 10}); },
       std::string("min_cores") + " 源方案已被外部修改；保留恢复记录，不覆盖",
       std::string("min_cores") + " 源方案已被外部修改；保留恢复记录，不覆盖"},
      {"unrecorded_source_value_changed", false,
       [](RecommendationTest& t) { t.sim_power().outside_set_value(kBalanced, kProcessor, kMinCores, {20, 10}); },
       std::string("min_cores") + kSourceEditedByUser, "OK " + std::string(kRestoredDirectly)},
      {"candidate_value_changed", true,
       [](RecommendationTest& t) { t.sim_power().outside_set_value(kCandidate, kProcessor, kMinCores, {30, 40}); },
       std::string("min_cores") + kCandidateReadBackDiffers, "OK " + std::string(kRestoredDirectly)},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // exchange returns the old flag: true in the first round, which uses the machine gtest already
    // set up, and false from then on. Rebuilding is needed because a successful restore deletes
    // the candidate and the record, and the outside edits would otherwise carry over.
    if (!std::exchange(first, false)) {  // a fresh machine per case
      TearDown();
      SetUp();
    }
    place_recommendation(c.with_source_snapshot);
    c.arrange(*this);
    // Taken after arrange, because the third-scheme case moves the active scheme there and a
    // refusal must leave that scheme running.
    const std::string before = active();
    const auto switches = sim_power().activations();
    EXPECT_EQ(message_of(apply_calibration_recommendation(context())), c.apply);
    EXPECT_EQ(sim_power().activations(), switches) << "a refused apply switches nothing";
    // Runs on the same machine right after the refused apply, so it also shows that the refusal
    // left the record usable.
    EXPECT_EQ(message_of(restore_pre_calibration_scheme(context())), c.restore);
    // The checks below describe a refused restore. A direct restore has deleted both the candidate
    // and the record, so they would fail here.
    if (c.restore.starts_with("OK")) continue;
    EXPECT_EQ(active(), before);
    EXPECT_TRUE(candidate_listed());
    EXPECT_TRUE(record_exists(kRecommendationFile));
  }
}

TEST_F(RecommendationTest, WithTheCandidateInTheLibraryTheRestoreSwitchesThroughItAndKeepsTheCandidate) {
  place_recommendation();
  // Listing is what brings the candidate and Balanced into the library. Without it this restore
  // would go the direct way and delete the candidate.
  ASSERT_TRUE(list_profile_library(context()));
  ASSERT_TRUE(apply_calibration_recommendation(context()));
  // Even from a third scheme: going back is the user's explicit request.
  sim_power().outside_set_active(kHighPerformance);
  auto restored = restore_pre_calibration_scheme(context());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->message, kRestoredThroughLibrary);
  EXPECT_EQ(restored->source_guid, kBalanced);
  EXPECT_FALSE(restored->recommendation);
  EXPECT_EQ(active(), kBalanced);
  EXPECT_TRUE(candidate_listed());
  EXPECT_FALSE(record_exists(kRecommendationFile)) << "served once the switch committed";
  EXPECT_FALSE(record_exists(kProfilesPendingFile));
  const Library library = *load_profile_library(folder());
  // Searches by GUID because a profile's id is separate from the GUID of its scheme. The assertion
  // that follows must precede any use of the iterator.
  auto candidate = std::ranges::find(library.profiles, std::string(kCandidate), &Profile::guid);
  ASSERT_NE(candidate, library.profiles.end());
  EXPECT_EQ(candidate->kind, "calibrated");
  EXPECT_FALSE(recommendation_references_scheme(folder(), kCandidate)) << "the candidate can now be deleted";
  EXPECT_EQ(message_of(restore_pre_calibration_scheme(context())), kNoRecommendationToRestore);
}

// The library is built by hand because listing would register Balanced as well. With the candidate
// listed and its source absent, the restore refuses and does not fall back to the direct way.
TEST_F(RecommendationTest, ACandidateListedWithoutItsSourceIsRefusedAsNotInTheLibrary) {
  Library library;
  ASSERT_TRUE(register_scheme_profile(context(), library, kCandidate, "calibrated", {}));
  ASSERT_TRUE(save_profile_library(folder(), library, ""));
  place_recommendation();
  EXPECT_EQ(message_of(restore_pre_calibration_scheme(context())), kSourceNotInLibrary);
  EXPECT_EQ(active(), kBalanced);
}

TEST_F(RecommendationTest, AnAppliedCustomPlanIsUndoneFirstAndTheRecommendationStays) {
  // The edit names the key, the value expected now and the new one: 10 must still be in place for
  // 60 to be written. It comes before place_recommendation because a save is guarded by a
  // recommendation on disk.
  ASSERT_TRUE(save_custom_plan_edits(context(), unknown_cpu_topology, state_, kBalanced, {{"min_cores", 10, 60}}));
  place_recommendation();
  EXPECT_EQ(message_of(apply_calibration_recommendation(context())), kCustomPlanBlocksRecommendation);
  // One restore undoes one layer: the custom plan goes, while the candidate and its record stay
  // for a later restore.
  auto restored = restore_pre_calibration_scheme(context());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->message, kCustomPlanUndone);
  EXPECT_FALSE(restored->source_guid);
  ASSERT_TRUE(restored->recommendation);
  EXPECT_EQ(active(), kBalanced);
  EXPECT_TRUE(record_exists(kRecommendationFile));
  EXPECT_TRUE(candidate_listed());
}

// The undo stands when the recommendation beside it cannot be read (a folder where its
// file should be, which Windows refuses to open as a file): the reply shows none and
// says why; the command's answer says it once, and once the recommendation reads again
// the status shows it with no word of the old failure.
TEST_F(RecommendationTest, AnUndoneCustomPlanSaysWhenTheRecommendationCouldNotBeRead) {
  // A save is guarded by the recommendation: it is made while nothing blocks it.
  const std::filesystem::path blocked = host().host_file(record_path(kRecommendationFile));
  // Run twice, since the first restore uses up the custom plan. The remove finds nothing the first
  // time and deletes the empty folder the second time, so the save is never blocked by its own
  // setup.
  const auto save_then_block = [&] {
    std::filesystem::remove(blocked);
    ASSERT_TRUE(save_custom_plan_edits(context(), unknown_cpu_topology, state_, kBalanced, {{"min_cores", 10, 60}}));
    std::filesystem::create_directories(blocked);
  };
  save_then_block();
  // Read from the live failure because its tail depends on the system's error text; just the
  // prefix is fixed.
  const std::string unread = read_recommendation(folder()).error().message;
  ASSERT_TRUE(unread.starts_with(kRecommendationReadPrefix)) << unread;
  const std::string said = std::string(kCustomPlanUndone) + "；" + unread;

  auto restored = restore_pre_calibration_scheme(context());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->message, said);
  EXPECT_FALSE(restored->recommendation);
  EXPECT_EQ(active(), kBalanced);

  // The same situation again, now through the command, which also records its answer in state_ for
  // the status read at the end.
  save_then_block();
  auto answered = restore_task({context(), unknown_cpu_topology}, state_);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->message, said);
  EXPECT_FALSE(answered->custom);
  EXPECT_EQ(active(), kBalanced);

  // The folder has to go before a file can be written at that path. The status then gives the bare
  // undo message, so the read failure was not stored with it.
  std::filesystem::remove(blocked);
  place_recommendation();
  const PowerPlanStatus later = read_power_plan_status(context(), state_);
  EXPECT_EQ(later.message, kCustomPlanUndone);
  ASSERT_TRUE(later.recommendation);
  EXPECT_EQ(later.recommendation->candidate_guid, kCandidate);
}

}  // namespace
}  // namespace kova::power_plan
