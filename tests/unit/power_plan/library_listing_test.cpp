// The library as the user meets it: the scheme enumeration and its budget, the
// listing that takes schemes in, and the comparison of recorded against current values.
#include "power_plan/library_listing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "library_fixture.h"
#include "platform/sim/machine/fault_plan.h"
#include "power_plan/inventory_reader.h"
#include "power_plan/scheme_access.h"

namespace kova::power_plan {
namespace {

using testing::kBalanced;
using testing::kHighPerformance;
using testing::kMinCores;
using testing::kProcessor;


// Drives enumeration, listing and comparison on the simulated machine. It writes no library
// document of its own, so a test that needs one first calls list_profile_library, which takes in
// the schemes the machine has.
class LibraryListingTest : public testing::PowerPlanFolderTest {
 public:
  // The inventory in the naming test is read with this same unknown topology, so its names and
  // units can be compared with those of the rows.
  PowerPlanContext plan_context() { return {context(), unknown_cpu_topology}; }
  Library library() { return *load_profile_library(folder()); }
  // The reference points into the caller's library, so that object must outlive it. The guid must
  // be present, because the search result is dereferenced unchecked.
  const Profile& entry(const Library& library, const std::string& guid) {
    return *std::ranges::find(library.profiles, guid, &Profile::guid);
  }
};

TEST_F(LibraryListingTest, TheEnumerationListsUpTo4095SchemesAndNeverAPartialList) {
  // The stock schemes count towards the limit too: with three of them, 4092 bare ones fill it to
  // exactly 4095.
  const std::size_t stock = enumerate_power_schemes(power())->size();
  sim_power().add_bare_schemes(4095 - stock);
  auto all = enumerate_power_schemes(power());
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(all->size(), 4095u);
  // Scheme 4096 turns the whole call into an error instead of returning the first 4095.
  sim_power().add_bare_schemes(1);
  EXPECT_EQ(enumerate_power_schemes(power()).error().message, "方案枚举超出上限，清单不完整");
  // The machine still holds 4096 schemes, but the failing call comes before the limit is reached,
  // so the message carries the system's code 5.
  faults().fail_next("PowerEnumerate", 5);
  EXPECT_EQ(enumerate_power_schemes(power()).error().message, "方案枚举失败：5");
}

TEST_F(LibraryListingTest, AListingTakesNewSchemesInOnceAndARecommendationAsMeasured) {
  constexpr const char* kCandidate = "c0ffee00-0000-4000-8000-00000000000c";
  ASSERT_TRUE(duplicate_power_scheme(power(), *validate_scheme_guid(kBalanced), *validate_scheme_guid(kCandidate)));
  // Both supplies now hold the 40 that the recommendation below names, so the candidate passes the
  // listing's check.
  sim_power().outside_set_value(kCandidate, kProcessor, kMinCores, {40, 40});
  PowerPlanRecommendation recommendation;
  recommendation.candidate_guid = kCandidate;
  recommendation.source_guid = kBalanced;
  recommendation.changes = {{"min_cores", 10, 40, 40}};
  // The recommendation must be in place before the first listing, which settles each new scheme's
  // kind as it takes it in.
  leave_record(kRecommendationFile, write_recommendation_json(recommendation));

  ASSERT_TRUE(list_profile_library(context()));
  const Library first = library();
  EXPECT_EQ(first.revision, 1u) << "one revision for every scheme taken in";
  EXPECT_EQ(first.profiles.size(), enumerate_power_schemes(power())->size());
  EXPECT_TRUE(library_token_matches(folder(), "").value());
  EXPECT_EQ(entry(first, kCandidate).kind, "calibrated");
  EXPECT_EQ(entry(first, kCandidate).changes, recommendation.changes);
  EXPECT_EQ(entry(first, kBalanced).kind, "original");

  ASSERT_TRUE(list_profile_library(context()));
  EXPECT_EQ(library(), first) << "a second listing changes nothing";

  // AC drops to 30 while the recommendation still says 40. Nothing new is left to take in, so this
  // shows that the check runs on every listing.
  sim_power().outside_set_value(kCandidate, kProcessor, kMinCores, {30, 40});
  EXPECT_EQ(list_profile_library(context()).error().message, kRecommendedValueChanged)
      << "even with the candidate listed";
  // The AC value is still wrong here, yet the journal's message comes back: an open transaction is
  // reported before the recommendation is compared.
  ASSERT_TRUE(write_profiles_pending(folder(), ProfilesPending{.token = "t", .destination = kBalanced}));
  EXPECT_EQ(list_profile_library(context()).error().message, kLibraryPendingExists);
}

TEST_F(LibraryListingTest, ACompareSetsRecordedValuesBesideCurrentOnes) {
  ASSERT_TRUE(list_profile_library(context()));
  Library stored = library();
  Profile& high = *std::ranges::find(stored.profiles, std::string(kHighPerformance), &Profile::guid);
  // Only the record loses the setting; the scheme in the simulated system keeps it. That gives the
  // comparison a cell without a recorded side.
  std::erase_if(high.values, [](const PlanValue& v) { return v.setting == kMinCores; });
  Profile& balanced = *std::ranges::find(stored.profiles, std::string(kBalanced), &Profile::guid);
  // A copy, not a reference: the push_back below may reallocate the vector and would leave a
  // reference dangling.
  const PlanValue recorded = *std::ranges::find(balanced.values, std::string(kMinCores), &PlanValue::setting);
  // No inventory lists this pair, so its row can come only from the record, with 7 for AC and 8
  // for DC.
  balanced.values.push_back({"ffffffff-0000-0000-0000-000000000000", "eeeeeeee-0000-0000-0000-000000000000", 7, 8});
  ASSERT_TRUE(save_profile_library(folder(), stored, ""));
  // Changed after the save, so record and system differ: a recorded AC of 10 would now read 15,
  // and DC reads 0.
  sim_power().outside_set_value(kBalanced, kProcessor, kMinCores, {recorded.ac + 5, 0});

  // The order of the ids sets the order of the columns: values[0] belongs to Balanced and
  // values[1] to High performance.
  auto compared = compare_profiles(plan_context(), stored, {balanced.id, high.id});
  ASSERT_TRUE(compared) << compared.error().message;
  ASSERT_EQ(compared->profiles.size(), 2u);
  EXPECT_TRUE(compared->profiles[0].active);
  EXPECT_TRUE(std::ranges::is_sorted(compared->rows, {}, [](const ComparisonRow& r) {
    return std::pair(r.subgroup_guid, r.setting_guid);
  }));
  auto row = [&](const std::string& setting) {
    return *std::ranges::find(compared->rows, setting, &ComparisonRow::setting_guid);
  };
  const ComparisonRow cores = row(kMinCores);
  // A cell holds current AC, current DC, recorded AC, recorded DC and then the error.
  EXPECT_EQ(cores.values[0], (ComparisonCell{recorded.ac + 5, 0, recorded.ac, recorded.dc, std::nullopt}))
      << "current values beside recorded ones";
  EXPECT_EQ(cores.values[1], ComparisonCell{}) << "not recorded: four nulls";
  const ComparisonRow recorded_only = row("eeeeeeee-0000-0000-0000-000000000000");
  // With no inventory entry to describe it, the row falls back to its guid as name and has neither
  // options nor units.
  EXPECT_EQ(recorded_only.name, "eeeeeeee-0000-0000-0000-000000000000");
  EXPECT_TRUE(recorded_only.options.empty());
  EXPECT_EQ(recorded_only.units, "");
  EXPECT_EQ(recorded_only.values[0], (ComparisonCell{std::nullopt, std::nullopt, 7, 8, std::nullopt}));

  EXPECT_EQ(compare_profiles(plan_context(), stored, {}).error().message, kComparisonCount);
  // These seven ids are also repeated and unknown, so the answer shows that the count is checked
  // first.
  EXPECT_EQ(compare_profiles(plan_context(), stored, std::vector<std::string>(7, "x")).error().message,
            kComparisonCount);
  EXPECT_EQ(compare_profiles(plan_context(), stored, {high.id, high.id}).error().message, kComparisonRepeated);
  EXPECT_EQ(compare_profiles(plan_context(), stored, {high.id, "nope"}).error().message,
            std::string(kComparedProfileMissing) + "nope");
}

// The first scheme whose inventory lists a setting names its row, also when an earlier
// compared scheme could not list that subgroup and only recorded the setting.
TEST_F(LibraryListingTest, ASubgroupTheFirstSchemeCouldNotListIsNamedByTheNextInventory) {
  ASSERT_TRUE(list_profile_library(context()));
  const Library stored = library();
  const Profile& balanced = entry(stored, kBalanced);
  const Profile& high = entry(stored, kHighPerformance);
  auto subgroups = enumerate_power_settings(power(), *validate_scheme_guid(kBalanced), std::nullopt,
                                            EnumerationLevel::subgroups);
  ASSERT_TRUE(subgroups && !subgroups->empty());
  // The fault below hits the settings query of the first subgroup, so the rows to watch are those
  // of this one.
  const std::string unlisted = scheme_guid_text(subgroups->front());
  auto named = read_setting_inventory(power(), *validate_scheme_guid(kHighPerformance), unknown_cpu_topology);
  ASSERT_TRUE(named);
  // Balanced must have recorded something here; otherwise its failed listing would leave no
  // recorded setting to name.
  ASSERT_TRUE(std::ranges::any_of(balanced.values, [&](const PlanValue& v) { return v.subgroup == unlisted; }));

  struct Case {
    const char* name;
    bool first_lists_it;
  };
  for (const Case c : {Case{"both list it", true}, Case{"the first cannot list it", false}}) {
    SCOPED_TRACE(c.name);
    // Balanced's subgroups are listed first, then the settings of its first subgroup.
    if (!c.first_lists_it) faults().fail_next("PowerEnumerate", 5, static_cast<int>(subgroups->size()) + 1);
    // With three subgroups the skip is 4: three entries and the call that ends the list pass, and
    // the fifth call fails. The fault is spent by then, so High performance lists normally.
    auto compared = compare_profiles(plan_context(), stored, {balanced.id, high.id});
    ASSERT_TRUE(compared) << compared.error().message;
    std::size_t rows = 0;
    for (const ComparisonRow& row : compared->rows) {
      if (row.subgroup_guid != unlisted) continue;
      ++rows;
      auto from_high = std::ranges::find_if(named->settings, [&](const SettingEntry& e) {
        return e.subgroup_guid == row.subgroup_guid && e.guid == row.setting_guid;
      });
      if (from_high == named->settings.end()) continue;
      EXPECT_EQ(row.name, from_high->name) << row.setting_guid;
      EXPECT_EQ(row.units, from_high->units) << row.setting_guid;
      // The failed query shows up as an error in Balanced's cell, while the row keeps the name and
      // units from High performance.
      EXPECT_EQ(row.values[0].error.has_value(), !c.first_lists_it);
    }
    // Without this count the loop would also pass if no row of the subgroup came back.
    EXPECT_GT(rows, 0u);
  }
}

}  // namespace
}  // namespace kova::power_plan
