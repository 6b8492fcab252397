// Admission of the profile operations: one at a time in the process, none while a
// calibration journal is left, and a refusal records nothing.
#include "power_plan/profile_actions.h"

#include <gtest/gtest.h>

#include <thread>

#include "library_fixture.h"
#include "power_plan/library_listing.h"

namespace kova::power_plan {
namespace {

using testing::kBalanced;

class ProfileActionsTest : public testing::PowerPlanFolderTest {
 public:
  std::string run(ProfileAction action) {
    auto answer = run_profile_action({context(), unknown_cpu_topology}, state_, std::move(action));
    return answer ? "OK" : answer.error().message;
  }
  PowerPlanState state_;
};

TEST_F(ProfileActionsTest, AnOperationWhileAnotherRunsIsRefusedAtOnce) {
  std::string nested;
  // The listing reads the active scheme while it holds the transaction lock; another
  // thread's operation then finds the lock held.
  sim_power().before_call("PowerGetActiveScheme", 0, [&] {
    std::thread other([&] { nested = run(ProfileList{}); });
    other.join();
  });
  EXPECT_EQ(run(ProfileList{}), "OK");
  EXPECT_EQ(nested, kProfileTaskBusy);
  EXPECT_EQ(run(ProfileList{}), "OK") << "the lock is free again";
}

TEST_F(ProfileActionsTest, ALeftCalibrationJournalRefusesEveryOperation) {
  ASSERT_TRUE(list_profile_library(context()));
  leave_record(kCalibrationJournalFile,
               std::string(R"({"schema":1,"phase":"measuring_candidates","source_guid":")") + kBalanced +
                   R"(","temporary_guids":[],"started_at_unix_ms":1})");
  const Library before = *load_profile_library(folder());
  for (ProfileAction action : {ProfileAction{ProfileList{}}, ProfileAction{ProfileInspect{before.profiles[0].id}},
                               ProfileAction{ProfileRecover{}}}) {
    EXPECT_EQ(run(std::move(action)), kCalibrationNotFinished);
  }
  EXPECT_EQ(*load_profile_library(folder()), before);
  EXPECT_FALSE(state_.snapshot().last_status);
}

}  // namespace
}  // namespace kova::power_plan
