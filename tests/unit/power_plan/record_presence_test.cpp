// Every power-plan document is "none" only when the file is not there: a query refused
// or held by another program is the failure, and removing over it leaves the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "library_fixture.h"
#include "power_plan/power_plan_documents.h"
#include "power_plan/profile_actions.h"
#include "power_plan/profile_library.h"

namespace kova::power_plan {
namespace {

using platform::win32::kAccessDenied;
using platform::win32::kSharingViolation;
using testing::kBalanced;
using testing::kHighPerformance;

class RecordPresenceTest : public testing::PowerPlanFolderTest {};

// What reading a document answers: "none", "present" or the failure's message.
template <class T>
std::string outcome(const Result<std::optional<T>>& read) {
  if (!read) return read.error().message;
  return *read ? "present" : "none";
}

struct Kind {
  const char* file;
  std::function<std::string(const PowerPlanFolder&)> read;
  // Removes the document as its owner does; empty when its owner never removes it here.
  std::function<Result<void>(const PowerPlanFolder&)> remove;
};

TEST_F(RecordPresenceTest, OnlyAFileThatIsNotThereIsNoRecord) {
  const Kind kinds[] = {
      {kCalibrationJournalFile, [](const PowerPlanFolder& f) { return outcome(read_calibration_journal(f)); }, {}},
      {kProfilesPendingFile, [](const PowerPlanFolder& f) { return outcome(read_profiles_pending(f)); },
       [](const PowerPlanFolder& f) { return write_profiles_pending(f, std::nullopt); }},
      {kCustomPlanFile, [](const PowerPlanFolder& f) { return outcome(load_custom_plan(f)); },
       [](const PowerPlanFolder& f) { return store_custom_plan(f, std::nullopt); }},
      {kCustomPendingFile, [](const PowerPlanFolder& f) { return outcome(load_custom_pending(f)); },
       [](const PowerPlanFolder& f) { return store_custom_pending(f, std::nullopt); }},
      {kProfilesFile,
       [](const PowerPlanFolder& f) {
         auto library = load_profile_library(f);
         return library ? "read" : library.error().message;
       },
       {}},
  };
  struct Case {
    const char* name;
    std::uint32_t fault;  // 0: nothing on disk and the query answers so
  };
  const Case cases[] = {{"absent", 0}, {"access denied", kAccessDenied}, {"held", kSharingViolation}};
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.file) + ", " + c.name);
      const std::string failure = platform::os_error_text(platform::sys_error(c.fault));
      if (c.fault) leave_record(kind.file, "left");
      if (c.fault) faults().fail_next("GetFileAttributesExW", c.fault);
      const std::string read = kind.read(folder());
      if (c.fault) {
        EXPECT_EQ(read, failure);
      } else {
        EXPECT_TRUE(read == "none" || read == "read") << read;
      }
      if (kind.remove) {
        if (c.fault) faults().fail_next("GetFileAttributesExW", c.fault);
        auto removed = kind.remove(folder());
        if (c.fault) {
          ASSERT_FALSE(removed);
          EXPECT_EQ(removed.error().message, failure);
        } else {
          EXPECT_TRUE(removed) << removed.error().message;
        }
      }
      if (c.fault) {
        EXPECT_EQ(record(kind.file), "left") << "nothing on disk changes";
        ASSERT_TRUE(platform().files.delete_file(record_path(kind.file)));
      } else {
        EXPECT_FALSE(record_exists(kind.file));
      }
    }
  }
}

// A calibration journal that cannot be queried still stands: a library change beside it
// is refused with the query's failure and changes nothing.
TEST_F(RecordPresenceTest, AnUnqueryableCalibrationJournalRefusesALibraryChange) {
  PowerPlanState state;
  ASSERT_TRUE(run_profile_action({context(), unknown_cpu_topology}, state, ProfileList{}));
  const Library before = *load_profile_library(folder());
  const std::string journal = std::string(R"({"schema":1,"phase":"measuring_candidates","source_guid":")") +
                              kBalanced + R"(","temporary_guids":[],"started_at_unix_ms":1})";
  leave_record(kCalibrationJournalFile, journal);
  auto high = std::ranges::find(before.profiles, std::string(kHighPerformance), &Profile::guid);
  ASSERT_NE(high, before.profiles.end());
  for (std::uint32_t code : {kAccessDenied, kSharingViolation}) {
    SCOPED_TRACE(code);
    faults().fail_next("GetFileAttributesExW", code);
    auto answer = run_profile_action({context(), unknown_cpu_topology}, state,
                                     ProfileAction{ProfileSwitch{high->id, before.revision, kBalanced}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, platform::os_error_text(platform::sys_error(code)));
    EXPECT_EQ(*load_profile_library(folder()), before);
    EXPECT_EQ(record(kCalibrationJournalFile), journal);
    EXPECT_EQ(active(), kBalanced);
  }
}

}  // namespace
}  // namespace kova::power_plan
