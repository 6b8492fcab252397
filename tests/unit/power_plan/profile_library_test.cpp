// The library's documents as they are read and written, the scheme snapshot, and the
// registration of a scheme as an entry.
#include "power_plan/profile_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "library_fixture.h"
#include "storage/uuid.h"

namespace kova::power_plan {
namespace {

using testing::kBalanced;
using testing::kHighPerformance;
using testing::kProcessor;

class ProfileLibraryTest : public testing::PowerPlanFolderTest {};

TEST_F(ProfileLibraryTest, AMissingLibraryIsEmptyAtRevisionZeroAndMatchesNoToken) {
  auto library = load_profile_library(folder());
  ASSERT_TRUE(library);
  EXPECT_EQ(*library, Library{});
  EXPECT_FALSE(*library_token_matches(folder(), ""));
  EXPECT_FALSE(*read_profiles_pending(folder()));
  EXPECT_TRUE(require_no_pending_transaction(folder()));
}

TEST_F(ProfileLibraryTest, DocumentsReadByTheirRules) {
  struct Case {
    const char* name;
    const char* text;
    std::string load_message;  // empty: loads
    std::optional<bool> token_t_matches;  // none: the token read fails too
  };
  const Case cases[] = {
      {"unknown_field_ignored", R"({"library":{"schema":1,"revision":4,"profiles":[],"x":1},"token":"t","y":2})", "",
       true},
      {"array_form", R"([[1,4,[]],"t"])", "", true},
      {"other_schema", R"({"library":{"schema":2,"revision":0,"profiles":[]},"token":"t"})", kLibraryVersionUnsupported,
       true},
      {"no_token", R"({"library":{"schema":1,"revision":0,"profiles":[]}})",
       "读取电源计划记录失败: missing field `token` at line 1 column 51", std::nullopt},
      {"negative_revision", R"({"library":{"schema":1,"revision":-1,"profiles":[]},"token":""})",
       "读取电源计划记录失败: invalid value: integer `-1`, expected u64 at line 1 column 36", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    leave_record(kProfilesFile, c.text);
    auto library = load_profile_library(folder());
    if (c.load_message.empty()) {
      ASSERT_TRUE(library) << library.error().message;
      EXPECT_EQ(library->revision, 4u);
    } else {
      EXPECT_EQ(library.error().message, c.load_message);
    }
    auto matches = library_token_matches(folder(), "t");
    EXPECT_EQ(matches ? std::optional(*matches) : std::nullopt, c.token_t_matches);
  }
}

TEST_F(ProfileLibraryTest, APendingRecordWithoutDeleteIdReadsAsNoDeletionAndWritesItAsNull) {
  leave_record(kProfilesPendingFile, R"({"schema":1,"token":"t","return_guid":"a","return_values":[],)"
                                     R"("destination":"b","destination_values":[],"created":true})");
  auto pending = read_profiles_pending(folder());
  ASSERT_TRUE(pending && *pending);
  EXPECT_FALSE((*pending)->delete_id);
  EXPECT_EQ((*pending)->created, true);
  EXPECT_EQ(require_no_pending_transaction(folder()).error().message, kLibraryPendingExists);
  ASSERT_TRUE(write_profiles_pending(folder(), **pending));
  EXPECT_EQ(record(kProfilesPendingFile),
            "{\n  \"schema\": 1,\n  \"token\": \"t\",\n  \"return_guid\": \"a\",\n  \"return_values\": [],\n"
            "  \"destination\": \"b\",\n  \"destination_values\": [],\n  \"created\": true,\n"
            "  \"delete_id\": null\n}");
  ASSERT_TRUE(write_profiles_pending(folder(), std::nullopt));
  EXPECT_FALSE(record_exists(kProfilesPendingFile));
}

TEST_F(ProfileLibraryTest, ASnapshotHoldsEverySettingSortedAndFailsWhenAnyValueIsMissing) {
  auto rows = snapshot_scheme_values(power(), kBalanced);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_GT(rows->size(), 1u);
  EXPECT_TRUE(std::ranges::is_sorted(*rows, [](const PlanValue& a, const PlanValue& b) {
    return a.subgroup != b.subgroup ? a.subgroup < b.subgroup : a.setting < b.setting;
  }));
  const auto min_cores = std::ranges::find(*rows, std::string("0cc5b647-c1df-4637-891a-dec35c318583"),
                                           &PlanValue::setting);
  ASSERT_NE(min_cores, rows->end());
  EXPECT_EQ(min_cores->subgroup, kProcessor);

  faults().fail_next("PowerReadDCValueIndex", 2, 3);
  EXPECT_EQ(snapshot_scheme_values(power(), kBalanced).error().message, "DC 快照缺失");
  faults().fail_next("PowerReadACValueIndex", 2, 3);
  const auto without_ac = snapshot_scheme_values(power(), kBalanced);
  ASSERT_FALSE(without_ac);
  EXPECT_EQ(without_ac.error().message, "AC 快照缺失");
  // No subgroup and no setting outside one: nothing to snapshot.
  faults().fail_next("PowerEnumerate", platform::win32::kNoMoreItems);
  faults().fail_next("PowerEnumerate", platform::win32::kNoMoreItems);
  const auto empty = snapshot_scheme_values(power(), kBalanced);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "方案快照为空");
  EXPECT_EQ(snapshot_scheme_values(power(), "zz").error().message, "无效电源方案 GUID: zz");
}

// Every transaction and every export takes snapshots: they ask for the values only,
// never for the ranges, options and texts of a full inventory (many times the calls).
TEST_F(ProfileLibraryTest, ASnapshotAsksForTheValuesOnly) {
  const char* unread[] = {"PowerReadPossibleFriendlyName", "PowerReadPossibleValue", "PowerReadFriendlyName",
                          "PowerReadDescription", "PowerReadValueMin", "PowerReadSettingAttributes"};
  std::vector<std::uint64_t> before;
  for (const char* function : unread) before.push_back(sim_power().calls(function));
  const std::uint64_t ac_before = sim_power().calls("PowerReadACValueIndex");
  auto rows = snapshot_scheme_values(power(), kBalanced);
  ASSERT_TRUE(rows) << rows.error().message;
  for (std::size_t at = 0; at < std::size(unread); ++at)
    EXPECT_EQ(sim_power().calls(unread[at]), before[at]) << unread[at];
  EXPECT_EQ(sim_power().calls("PowerReadACValueIndex") - ac_before, rows->size());
}

TEST_F(ProfileLibraryTest, RegisteringKeepsAnExistingEntryAndRefusesANamelessScheme) {
  Library library;
  ASSERT_TRUE(register_scheme_profile(context(), library, kBalanced, "original", {}));
  ASSERT_EQ(library.profiles.size(), 1u);
  const Profile first = library.profiles[0];
  EXPECT_TRUE(storage::is_uuid_text(first.id));
  EXPECT_FALSE(first.name.empty());
  EXPECT_EQ(first.values, *snapshot_scheme_values(power(), kBalanced));

  ASSERT_TRUE(register_scheme_profile(context(), library, kBalanced, "custom", {{"epp", 1, 2, 2}}));
  EXPECT_EQ(library.profiles, std::vector<Profile>{first});

  sim_power().outside_rename(kHighPerformance, "  ");
  EXPECT_EQ(register_scheme_profile(context(), library, kHighPerformance, "original", {}).error().message,
            kSchemeNameMissing);
  EXPECT_EQ(library.profiles.size(), 1u);
}

TEST_F(ProfileLibraryTest, DeletingASchemeThatIsGoneSucceeds) {
  const std::string gone = "11111111-2222-4333-8444-555555555555";
  EXPECT_FALSE(listed(gone));
  EXPECT_TRUE(delete_library_scheme(power(), gone));
}

}  // namespace
}  // namespace kova::power_plan
