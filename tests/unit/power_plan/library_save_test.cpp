// Saving an edited scheme as a new library entry, overwriting a custom one with a
// backup, and the rollback of a save cut short.
#include "power_plan/library_save.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "library_fixture.h"
#include "platform/sim/machine/fault_plan.h"
#include "power_plan/inventory_reader.h"
#include "power_plan/library_transactions.h"
#include "power_plan/scheme_access.h"

namespace kova::power_plan {
namespace {

using testing::guid;
using testing::kBalanced;

class LibrarySaveTest : public testing::PowerPlanFolderTest {
 public:
  void SetUp() override {
    PowerPlanFolderTest::SetUp();
    Library library;
    ASSERT_TRUE(register_scheme_profile(context(), library, kBalanced, "original", {}));
    ASSERT_TRUE(save_profile_library(folder(), library, ""));
    auto inventory = read_setting_inventory(power(), guid(kBalanced), unknown_cpu_topology);
    ASSERT_TRUE(inventory);
    settings_ = inventory->settings;
    auto editable = std::ranges::find_if(settings_, [](const SettingEntry& e) {
      return e.editable && e.key && e.ac && e.maximum && e.minimum && *e.ac != *e.minimum;
    });
    ASSERT_NE(editable, settings_.end());
    target_ = *editable;
  }
  LibrarySaveRequest request(const std::string& source, const std::string& name, std::uint64_t revision,
                             std::uint32_t expected, std::uint32_t value) {
    // The edits are validated against the source's own inventory, as the dispatcher does.
    auto settings = read_setting_inventory(power(), guid(source.c_str()), unknown_cpu_topology)->settings;
    auto edits = validate_power_edits({{*target_.key, Supply::ac, expected, value}}, settings);
    EXPECT_TRUE(edits) << edits.error().message;
    return {source, name, std::nullopt, revision, false, settings, *edits, kBalanced};
  }
  std::uint32_t ac_of(const std::string& scheme) {
    return sim_power().value(scheme, target_.subgroup_guid, target_.guid)->ac;
  }
  Library library() { return *load_profile_library(folder()); }

  std::vector<SettingEntry> settings_;
  SettingEntry target_;
};

TEST_F(LibrarySaveTest, ASaveMakesACustomCopyAndAnOverwriteKeepsTheOldOneAsABackup) {
  const std::uint32_t original = *target_.ac;
  ASSERT_TRUE(save_library_profile(context(), unknown_cpu_topology, request(kBalanced, "Quiet", 0, original, *target_.minimum)));
  Library saved = library();
  ASSERT_EQ(saved.profiles.size(), 2u);
  const Profile custom = saved.profiles[1];
  EXPECT_EQ(custom.kind, "custom");
  EXPECT_EQ(custom.name, "Quiet");
  EXPECT_EQ(saved.revision, 1u);
  EXPECT_EQ(ac_of(custom.guid), *target_.minimum);
  EXPECT_EQ(ac_of(kBalanced), original) << "the source is never written";
  EXPECT_EQ(custom.values, *snapshot_scheme_values(power(), custom.guid));
  EXPECT_EQ(active(), kBalanced) << "not asked to activate";
  EXPECT_FALSE(record_exists(kProfilesPendingFile));

  EXPECT_EQ(save_library_profile(context(), unknown_cpu_topology, request(kBalanced, "Quiet", 1, original, *target_.minimum))
                .error()
                .message,
            kNameTaken);

  LibrarySaveRequest overwrite = request(custom.guid, "Quiet", 1, *target_.minimum, original);
  overwrite.overwrite_id = custom.id;
  overwrite.activate = true;
  ASSERT_TRUE(save_library_profile(context(), unknown_cpu_topology, overwrite));
  saved = library();
  ASSERT_EQ(saved.profiles.size(), 3u);
  EXPECT_EQ(saved.profiles[1].kind, "backup");
  EXPECT_EQ(saved.profiles[1].name, "Quiet · 覆盖前备份 2");
  EXPECT_EQ(saved.profiles[1].guid, custom.guid);
  EXPECT_NE(saved.profiles[1].id, custom.id);
  EXPECT_EQ(saved.profiles[2].id, custom.id) << "the new entry takes over the id";
  EXPECT_EQ(active(), saved.profiles[2].guid);

  LibrarySaveRequest original_overwrite = request(kBalanced, "Other", 2, original, *target_.minimum);
  original_overwrite.overwrite_id = saved.profiles[0].id;
  original_overwrite.expected_active = saved.profiles[2].guid;
  EXPECT_EQ(save_library_profile(context(), unknown_cpu_topology, original_overwrite).error().message,
            kOverwriteNotCustom);
}

// Wherever the save stops, the journal already names the copy's identity, so the
// recovery leaves no scheme that the library does not list.
TEST_F(LibrarySaveTest, ASaveKilledBeforeItsCommitLosesItsCopyAtTheNextRecovery) {
  struct Case {
    const char* operation;
    int skip;
    bool copy_made;
  };
  const Case cases[] = {
      {"PowerDuplicateScheme", 0, false},
      {"WriteFile", 1, true},  // the library's write: the journal is written once, before the copy
      {"MoveFileExW", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    const auto save = request(kBalanced, "Quiet", 0, *target_.ac, *target_.minimum);
    EXPECT_EXIT(
        {
          faults().crash_at(c.operation, c.skip);
          (void)save_library_profile(context(), unknown_cpu_topology, save);
        },
        ::testing::ExitedWithCode(platform::sim::kCrashExitCode), "");
    restart_process();
    const auto pending = **read_profiles_pending(folder());
    EXPECT_EQ(pending.created, true);
    EXPECT_EQ(listed(pending.destination), c.copy_made);
    ASSERT_TRUE(recover_library_transaction(context()));
    EXPECT_FALSE(listed(pending.destination));
    EXPECT_EQ(active(), kBalanced);
    EXPECT_EQ(library().profiles.size(), 1u);
    EXPECT_FALSE(record_exists(kProfilesPendingFile));
  }
}

// A journal of an earlier build carries no mark of whether its destination is a copy:
// the library, read, tells it (a scheme it does not list is the copy and goes); a
// library that is missing or unreadable cannot tell, and the journal stays with the
// copy and the active scheme untouched.
TEST_F(LibrarySaveTest, AnEarlierBuildsJournalWithoutTheCreatedMarkIsJudgedOnlyByALibraryThatWasRead) {
  const std::string copy = "aaaaaaaa-0000-4000-8000-0000000000c1";
  auto values = snapshot_scheme_values(power(), kBalanced);
  ASSERT_TRUE(values);
  const std::string library_text = record(kProfilesFile);
  struct Case {
    const char* name;
    bool library_there;
    std::uint32_t fault;  // on the library's query during the recovery
    std::optional<std::string> message;  // none: settled
  };
  const Case cases[] = {
      {"library read", true, 0, std::nullopt},
      {"library missing", false, 0, kEarlierJournalWithoutLibrary},
      {"library refused", true, platform::win32::kAccessDenied,
       platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied))},
      {"library held", true, platform::win32::kSharingViolation,
       platform::os_error_text(platform::sys_error(platform::win32::kSharingViolation))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!listed(copy)) {
      ASSERT_TRUE(duplicate_power_scheme(power(), guid(kBalanced), guid(copy.c_str())));
    }
    if (c.library_there) {
      leave_record(kProfilesFile, library_text);
    } else {
      ASSERT_TRUE(platform().files.delete_file(record_path(kProfilesFile)));
    }
    ProfilesPending pending{.token = "t", .return_guid = kBalanced, .return_values = *values,
                            .destination = copy, .destination_values = *values};
    std::string earlier = json::to_compact(pending);
    const std::string mark = R"("created":null,)";
    ASSERT_NE(earlier.find(mark), std::string::npos);
    earlier.erase(earlier.find(mark), mark.size());
    leave_record(kProfilesPendingFile, earlier);
    const std::string journal = record(kProfilesPendingFile);
    // Past the journal's query and the library's token check: the library's query that
    // judges the destination.
    if (c.fault) faults().fail_next("GetFileAttributesExW", c.fault, 2);
    auto recovered = recover_library_transaction(context());
    EXPECT_TRUE(listed(kBalanced));
    EXPECT_EQ(active(), kBalanced);
    if (!c.message) {
      ASSERT_TRUE(recovered) << recovered.error().message;
      EXPECT_FALSE(listed(copy));
      EXPECT_FALSE(record_exists(kProfilesPendingFile));
      continue;
    }
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().message, *c.message);
    EXPECT_TRUE(listed(copy));
    EXPECT_EQ(record(kProfilesPendingFile), journal);
    faults().clear();
  }
}

}  // namespace
}  // namespace kova::power_plan
