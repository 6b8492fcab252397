// The status view: fresh or built on the stored status, with or without a
// recommendation, an unreadable active scheme, a pending or unreadable library
// transaction, an active saved custom profile, and a failed Ultimate search.
#include "power_plan/status_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "library_fixture.h"
#include "platform/sim/machine/fault_plan.h"
#include "power_plan/scheme_access.h"
#include "power_plan/ultimate_scheme.h"

namespace kova::power_plan {
namespace {

using testing::kBalanced;
using testing::kHighPerformance;

struct Expected {
  PowerPlanPhase phase;
  std::string message;
  std::optional<std::string> active_guid;
  bool has_profiles = false;
  bool recovery_required = false;
  bool custom_active = false;
};

class StatusViewTest : public testing::PowerPlanFolderTest {
 public:
  void recommend(const char* candidate) {
    PowerPlanRecommendation recommendation;
    recommendation.candidate_guid = candidate;
    recommendation.source_guid = kBalanced;
    leave_record(kRecommendationFile, write_recommendation_json(recommendation));
  }
  void store(const char* message, std::optional<std::string> active) {
    PowerPlanStatus stored;
    stored.message = message;
    stored.active_guid = std::move(active);
    state_->store_last_status(stored);
  }
  void library_of(const char* kind) {
    Library library;
    ASSERT_TRUE(register_scheme_profile(context(), library, kBalanced, kind, {{"min_cores", 10, 40, 40}}));
    ASSERT_TRUE(save_profile_library(folder(), library, ""));
  }
  std::unique_ptr<PowerPlanState> state_ = std::make_unique<PowerPlanState>();
};

TEST_F(StatusViewTest, EachSourceRefreshesOrDegradesItsOwnFields) {
  struct Case {
    const char* name;
    std::function<void(StatusViewTest&)> arrange;
    Expected expected;
  };
  // Shown only: the view shows no recommendation, and its message says why.
  const std::string unread = std::string(kRecommendationReadPrefix) +
                             platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied)) + "（" +
                             record_path(kRecommendationFile) + "）";
  const Case cases[] = {
      {"first_status", [](StatusViewTest&) {}, {PowerPlanPhase::idle, "等待开始响应校准", kBalanced}},
      {"candidate_active", [](StatusViewTest& t) { t.recommend(kBalanced); },
       {PowerPlanPhase::applied, "推荐电源方案正在生效", kBalanced}},
      {"candidate_inactive", [](StatusViewTest& t) { t.recommend(kHighPerformance); },
       {PowerPlanPhase::ready_to_apply, "校准已完成，等待用户确认应用", kBalanced}},
      {"stored_message_stays",
       [](StatusViewTest& t) {
         t.recommend(kBalanced);
         t.store("已应用校准推荐方案", std::nullopt);
       },
       {PowerPlanPhase::applied, "已应用校准推荐方案", kBalanced}},
      {"active_unreadable_fresh",
       [](StatusViewTest& t) {
         t.recommend(kBalanced);
         t.faults().fail_next("PowerGetActiveScheme", 5);
       },
       {PowerPlanPhase::ready_to_apply, "校准已完成，等待用户确认应用", std::nullopt}},
      {"active_unreadable_stored",
       [](StatusViewTest& t) {
         t.recommend(kHighPerformance);
         t.store("kept", kHighPerformance);
         t.faults().fail_next("PowerGetActiveScheme", 5);
       },
       {PowerPlanPhase::applied, "kept", kHighPerformance}},
      {"recommendation_unreadable_fresh",
       [](StatusViewTest& t) {
         t.recommend(kBalanced);
         t.faults().fail_next("GetFileAttributesExW", platform::win32::kAccessDenied);
       },
       {PowerPlanPhase::idle, "等待开始响应校准；" + unread, kBalanced}},
      {"recommendation_unreadable_stored",
       [](StatusViewTest& t) {
         t.recommend(kHighPerformance);
         t.store("kept", std::nullopt);
         t.faults().fail_next("ReadFile", platform::win32::kAccessDenied);
       },
       {PowerPlanPhase::idle, "kept；" + unread, kBalanced}},
      {"library_pending",
       [](StatusViewTest& t) {
         t.library_of("original");
         ASSERT_TRUE(write_profiles_pending(t.folder(), ProfilesPending{.token = "t", .destination = kBalanced}));
       },
       {PowerPlanPhase::idle, kLibraryTransactionUnfinished, kBalanced, true, true}},
      {"library_pending_unreadable",
       [](StatusViewTest& t) {
         t.library_of("original");
         t.leave_record(kProfilesPendingFile, "not json");
       },
       {PowerPlanPhase::idle, kLibraryTransactionUnfinished, kBalanced, true, true}},
      {"library_unreadable", [](StatusViewTest& t) { t.leave_record(kProfilesFile, "[]"); },
       {PowerPlanPhase::idle, "等待开始响应校准", kBalanced}},
      {"active_custom_profile",
       [](StatusViewTest& t) {
         t.recommend(kHighPerformance);
         t.library_of("custom");
       },
       {PowerPlanPhase::ready_to_apply, kLibraryProfileActive, kBalanced, true, false, true}},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) {
      TearDown();
      state_ = std::make_unique<PowerPlanState>();
      SetUp();
    }
    c.arrange(*this);
    const PowerPlanStatus view = read_power_plan_status(context(), *state_);
    const Expected& want = c.expected;
    EXPECT_EQ(view.schema, 6u);
    EXPECT_EQ(view.phase, want.phase);
    EXPECT_EQ(view.message, want.message);
    EXPECT_EQ(view.active_guid, want.active_guid);
    EXPECT_EQ(view.progress_percent, 0);
    EXPECT_EQ(view.progress_detail, "");
    EXPECT_FALSE(view.source_guid);
    ASSERT_EQ(view.profiles.has_value(), want.has_profiles);
    if (view.profiles) {
      EXPECT_EQ(view.profiles->recovery_required, want.recovery_required);
      EXPECT_EQ(view.profiles->profiles.at(0).active, want.active_guid == kBalanced);
      EXPECT_FALSE(view.profiles->ultimate_error);
    }
    EXPECT_EQ(view.custom.has_value(), want.custom_active);
    if (want.custom_active) {
      EXPECT_TRUE(view.custom->active);
      EXPECT_EQ(view.custom->candidate_guid, kBalanced);
      EXPECT_EQ(view.custom->changes.size(), 1u);
      EXPECT_FALSE(view.recommendation) << "a saved custom profile inherits no calibration verdict";
    }
  }
}

TEST_F(StatusViewTest, AFailedUltimateSearchOnlyFillsItsErrorField) {
  library_of("original");
  ASSERT_TRUE(duplicate_power_scheme(power(), *validate_scheme_guid(kBalanced),
                                     *validate_scheme_guid(kUltimateReservedGuid)));
  const PowerPlanStatus view = read_power_plan_status(context(), *state_);
  ASSERT_TRUE(view.profiles);
  EXPECT_EQ(view.profiles->ultimate_error, kUltimateIdentityTaken);
  EXPECT_FALSE(view.profiles->ultimate_source_guid);
  EXPECT_EQ(view.message, "等待开始响应校准");
  EXPECT_EQ(view.profiles->profiles.size(), 1u);
}

}  // namespace
}  // namespace kova::power_plan
