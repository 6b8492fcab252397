// The power-plan state, its reply record and the lock that keeps the transactions
// apart.
#include "power_plan/power_plan_state.h"
#include "power_plan/profile_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kova::power_plan {
namespace {

TEST(PowerPlanStateTest, AFreshStateRunsNoCalibrationAndTheGateAnswersTheClosedNotice) {
  PowerPlanState state;
  EXPECT_FALSE(state.is_calibration_running());
  EXPECT_EQ(state.request_calibration_cancel().error().message, kNoCalibrationRunning);
  EXPECT_EQ(begin_calibration().error().message,
            "自动校准暂未开放：响应测量的误报与退步检出验收尚未通过；未运行负载，未修改方案。手动方案管理仍可使用。");
  const auto fresh = state.snapshot();
  EXPECT_FALSE(fresh.last_status);
  EXPECT_EQ(fresh.phase, PowerPlanPhase::idle);
  EXPECT_EQ(fresh.progress_percent, 0);
  EXPECT_EQ(fresh.progress_detail, "");
}

TEST(PowerPlanStateTest, StoringAStatusReplacesTheFieldsTakenFromIt) {
  PowerPlanState state;
  PowerPlanStatus first{.phase = PowerPlanPhase::applied, .progress_percent = 100, .progress_detail = "完成"};
  first.message = "first";
  state.store_last_status(first);
  PowerPlanStatus second{.phase = PowerPlanPhase::failed, .progress_percent = 40, .progress_detail = ""};
  second.message = "second";
  state.store_last_status(second);
  const auto now = state.snapshot();
  ASSERT_TRUE(now.last_status);
  EXPECT_EQ(now.last_status->message, "second");
  EXPECT_EQ(now.phase, PowerPlanPhase::failed);
  EXPECT_EQ(now.progress_percent, 40);
  EXPECT_EQ(now.progress_detail, "");
  EXPECT_FALSE(state.is_calibration_running());
}

TEST(PowerPlanStatusTest, AnEmptyStatusWritesAllThirteenKeysInOrderWithNulls) {
  PowerPlanStatus status;
  status.message = "m";
  EXPECT_EQ(serialize_power_plan_status(status),
            R"({"schema":6,"phase":"idle","progress_percent":0,"progress_detail":"","active_guid":null,)"
            R"("active_name":null,"source_guid":null,"recommendation":null,"evidence":null,"message":"m",)"
            R"("inventory":null,"custom":null,"profiles":null})");
}

TEST(PowerPlanStatusTest, TheLibraryViewWritesEveryFieldInOrderNullsIncluded) {
  PowerPlanStatus status{.phase = PowerPlanPhase::ready_to_apply, .progress_percent = 7};
  status.active_guid = "381b4222-f694-41f0-9685-ff5bb260df2e";
  status.custom = CustomPlanView{"c", "s", true, {{"k", 1, 2, 2}}};
  ProfileLibraryView view{.revision = 3, .recovery_required = true};
  view.profiles.push_back({"i", "g", "n", "backup", false, std::string(kReferencedByRecommendation)});
  ProfileComparison comparison;
  comparison.rows.push_back({"sg", "st", "name", {}, "", {ComparisonCell{}, ComparisonCell{1, 2, 3, 4, "e"}}});
  view.comparison = comparison;
  status.profiles = view;
  EXPECT_EQ(
      serialize_power_plan_status(status),
      R"({"schema":6,"phase":"ready_to_apply","progress_percent":7,"progress_detail":"",)"
      R"("active_guid":"381b4222-f694-41f0-9685-ff5bb260df2e","active_name":null,"source_guid":null,)"
      R"("recommendation":null,"evidence":null,"message":"","inventory":null,)"
      R"("custom":{"candidate_guid":"c","source_guid":"s","active":true,)"
      R"("changes":[{"key":"k","original_ac":1,"target_ac":2,"readback_ac":2}]},)"
      R"("profiles":{"revision":3,"profiles":[{"id":"i","guid":"g","name":"n","kind":"backup","active":false,)"
      R"("delete_block_reason":"该方案是当前校准推荐或恢复来源，不能删除"}],"recovery_required":true,)"
      R"("ultimate_source_guid":null,"ultimate_error":null,"transfer":null,)"
      R"("comparison":{"profiles":[],"rows":[{"subgroup_guid":"sg","setting_guid":"st","name":"name",)"
      R"("options":[],"units":"","values":[{"ac":null,"dc":null,"snapshot_ac":null,"snapshot_dc":null,)"
      R"("error":null},{"ac":1,"dc":2,"snapshot_ac":3,"snapshot_dc":4,"error":"e"}]}]}}})");
}

TEST(PowerPlanStatusTest, EveryPhaseHasItsText) {
  const std::pair<PowerPlanPhase, const char*> cases[] = {
      {PowerPlanPhase::idle, "等待开始响应校准"},
      {PowerPlanPhase::discovering, "电源计划校准进行中"},
      {PowerPlanPhase::restoring, "电源计划校准进行中"},
      {PowerPlanPhase::ready_to_apply, "校准已完成，等待用户确认应用"},
      {PowerPlanPhase::applied, "推荐电源方案正在生效"},
      {PowerPlanPhase::failed, "校准失败，未应用推荐方案"},
      {PowerPlanPhase::cancelled, "校准已取消，原方案已恢复"},
  };
  for (const auto& [phase, text] : cases) EXPECT_EQ(calibration_phase_text(phase), text);
}

TEST(PowerPlanTransactionLockTest, ATryWhileHeldIsRefusedAndAWaiterGetsItOnceReleased) {
  std::unique_lock holder(power_plan_transaction_lock());
  std::atomic<bool> tried_ok{true};
  std::thread trier([&] {
    std::unique_lock attempt(power_plan_transaction_lock(), std::try_to_lock);
    tried_ok = attempt.owns_lock();
  });
  trier.join();
  EXPECT_FALSE(tried_ok);

  std::atomic<bool> waiter_in{false};
  std::thread waiter([&] {
    std::lock_guard waited(power_plan_transaction_lock());
    waiter_in = true;
  });
  EXPECT_FALSE(waiter_in);
  holder.unlock();
  waiter.join();
  EXPECT_TRUE(waiter_in);
}

}  // namespace
}  // namespace kova::power_plan
