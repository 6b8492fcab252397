#include <gtest/gtest.h>

#include "tweak_test_fixture.h"
#include "tweaks/snapshot_store.h"
#include "tweaks/transactions.h"
#include "tweaks/tweak_registry.h"

namespace kova::testing {
namespace {

namespace svc = platform::svc;

class ServiceTweakTest : public TweakTest {
 protected:
  platform::sim::SimServices& services() { return host().services(); }
  std::unique_ptr<tweaks::Tweak> tweak(const std::string& id) {
    return tweaks::find_tweak(tweaks::build_tweak_registry(context()), id);
  }
  std::string apply(const std::string& id) {
    auto reply = tweaks::apply_tweak_by_id(context(), id);
    EXPECT_TRUE(reply) << reply.error().message;
    return reply ? *reply->find("snapshot_id")->as_string() : std::string();
  }
  void expect_service(const std::string& name, std::uint32_t start_type, bool delayed,
                      std::uint32_t state) {
    const auto s = services().service(name);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->start_type, start_type) << name;
    EXPECT_EQ(s->delayed_auto_start, delayed) << name;
    EXPECT_EQ(s->state, state) << name;
  }
};

TEST_F(ServiceTweakTest, ApplyDisablesAndStopsThroughThePendingStopAndRevertBringsAllThreeBack) {
  // WSearch: automatic with delayed start, running; its stop and start take seconds.
  const auto sid = apply("windows_search_off");
  expect_service("WSearch", svc::kDisabled, true, svc::kStopped);
  const auto snapshot = tweaks::load_tweak_snapshot(context(), sid);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(
      json::write_compact(snapshot->original_value),
      R"({"schema":1,"service":"WSearch","start_type":2,"delayed_auto_start":true,"state":4})");

  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), sid));
  expect_service("WSearch", svc::kAutoStart, true, svc::kRunning);
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
}

TEST_F(ServiceTweakTest, RevertSetsTheDelayedFlagAgainWhenTheStartTypeChangeClearedIt) {
  auto wsearch = *services().service("WSearch");
  wsearch.auto_start_change_clears_delayed = true;
  services().install(wsearch);
  const auto sid = apply("windows_search_off");
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), sid));
  expect_service("WSearch", svc::kAutoStart, true, svc::kRunning);
  const auto requests = services().requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "ChangeServiceConfig2W WSearch 1"),
            requests.end());
}

TEST_F(ServiceTweakTest, AnOutsideChangeBetweenApplyAndRevertIsReportedAndLeftAlone) {
  const auto sid = apply("print_spooler_off");
  services().outside_set_start_type("Spooler", svc::kDemandStart);
  auto reverted = tweaks::revert_tweak_snapshot(context(), sid);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().message, "服务配置已被外部修改，拒绝覆盖；原始快照保留");
  expect_service("Spooler", svc::kDemandStart, false, svc::kStopped);
  EXPECT_TRUE(tweaks::load_tweak_snapshot(context(), sid));

  // The same for the delayed flag with the start type untouched.
  services().outside_set_start_type("Spooler", svc::kDisabled);
  services().outside_set_delayed_auto_start("Spooler", true);
  ASSERT_FALSE(tweaks::revert_tweak_snapshot(context(), sid));
  const auto requests = services().requests();
  EXPECT_EQ(
      std::count_if(requests.begin(), requests.end(),
                    [](const auto& r) { return r.starts_with("ChangeServiceConfigW Spooler 2"); }),
      0);
}

TEST_F(ServiceTweakTest, ARunStateChangedByTheUserIsSimplySetBack) {
  const auto sid = apply("sysmain_off");
  // The user starts SysMain by hand although it is disabled: only the run state
  // differs from what the tweak left, so the revert goes on.
  services().outside_set_state("SysMain", svc::kRunning);
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), sid));
  expect_service("SysMain", svc::kAutoStart, false, svc::kRunning);

  // A manual service the user started after the snapshot: the apply refuses without
  // writing, and the fresh snapshot is removed again.
  services().outside_set_state("XboxGipSvc", svc::kStopped);
  auto xbox = tweak("xbox_accessory_off");
  auto probe = xbox->probe();
  ASSERT_TRUE(probe);
  services().outside_set_state("XboxGipSvc", svc::kRunning);
  auto failure = xbox->apply_with_snapshot(probe->original_value);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().message, "服务状态在快照后发生变化，未覆盖外部修改");
  EXPECT_FALSE(failure.error().needs_rollback);
  expect_service("XboxGipSvc", svc::kDemandStart, false, svc::kRunning);
}

TEST_F(ServiceTweakTest, AFailedStopIsRolledBackOrKeepsItsSnapshotWhenTheRollbackFails) {
  auto spooler = *services().service("Spooler");
  spooler.stop_delay_ms = 0;
  services().install(spooler);
  // The stop request leaves the service hanging in stop pending.
  faults().fail_next("ControlService", svc::kErrorServiceRequestTimeout);
  auto reply = tweaks::apply_tweak_by_id(context(), "print_spooler_off");
  ASSERT_FALSE(reply);
  // Stop refused with the start type already disabled: the rollback sets it back.
  EXPECT_TRUE(reply.error().message.starts_with(
      "print_spooler_off 应用失败: 服务停止服务失败：服务没有及时响应启动或控制请求。 "
      "(0x8007041D)"))
      << reply.error().message;
  EXPECT_TRUE(reply.error().message.ends_with("。已自动回滚。")) << reply.error().message;
  expect_service("Spooler", svc::kAutoStart, false, svc::kRunning);

  // The rollback's own start-type change is refused as well: the snapshot stays and a
  // later revert finishes the job.
  faults().fail_next("ControlService", svc::kErrorServiceRequestTimeout);
  faults().fail_next("ChangeServiceConfigW", platform::win32::kAccessDenied, 1);
  auto kept = tweaks::apply_tweak_by_id(context(), "print_spooler_off");
  ASSERT_FALSE(kept);
  const auto left = tweaks::list_tweak_snapshots(context());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(kept.error().message.ends_with("。快照 " + left[0].id + " 已保留供重试。"))
      << kept.error().message;
  expect_service("Spooler", svc::kDisabled, false, svc::kRunning);
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), left[0].id));
  expect_service("Spooler", svc::kAutoStart, false, svc::kRunning);

  // A service hanging in stop pending is not touched at all.
  services().set_pending("Spooler", svc::kStopPending, svc::kStopped, std::chrono::milliseconds(0));
  auto stuck = tweaks::apply_tweak_by_id(context(), "print_spooler_off");
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message, "Spooler 等待服务状态超时，当前状态 3，不确认成功或恢复");
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
}

// A record whose apply did not finish holds the configuration from before it, and no
// new apply goes over it; a finished one of a service the user has since set another
// way is stale: its revert is refused, and the next apply records the user's setting.
TEST_F(ServiceTweakTest, AServiceTweakIsNotAppliedOverAnUnfinishedRecordButOverAStaleOne) {
  const auto unfinished = apply("xbox_save_off");
  lose_finished_mark(unfinished);
  services().outside_set_start_type("XblGameSave", svc::kDemandStart);
  auto refused = tweaks::apply_tweak_by_id(context(), "xbox_save_off");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "xbox_save_off 尚有原值恢复记录，请先恢复该快照；未执行新的写入");
  ASSERT_TRUE(tweaks::delete_tweak_snapshot(context(), unfinished));

  const auto finished = apply("xbox_save_off");
  services().outside_set_start_type("XblGameSave", svc::kAutoStart);
  auto reverted = tweaks::revert_tweak_snapshot(context(), finished);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().message, "服务配置已被外部修改，拒绝覆盖；原始快照保留");
  const auto users = apply("xbox_save_off");
  EXPECT_NE(users, finished);
  EXPECT_FALSE(tweaks::load_tweak_snapshot(context(), finished)) << "the stale record is pruned";
  ASSERT_TRUE(tweaks::disable_tweak(context(), "xbox_save_off", false));
  EXPECT_EQ(services().service("XblGameSave")->start_type, svc::kAutoStart);
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
}

TEST_F(ServiceTweakTest, ProbesDescribeTheServiceOrItsAbsence) {
  auto wsearch = tweak("windows_search_off")->probe();
  ASSERT_TRUE(wsearch) << wsearch.error().message;
  EXPECT_FALSE(wsearch->applied);
  EXPECT_EQ(*wsearch->current_value.find("status_text")->as_string(),
            "启动类型：自动（延迟启动）；服务正在运行");
  EXPECT_EQ(*wsearch->current_value.find("service_name")->as_string(), "WSearch");
  EXPECT_TRUE(wsearch->current_value.find("action_hint")->is_null());

  services().uninstall("XblAuthManager");
  auto xbox = tweak("xbox_auth_off");
  auto absent = xbox->probe();
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->original_value.is_null());
  EXPECT_EQ(*absent->current_value.find("status_text")->as_string(), "未安装 · 不适用");
  EXPECT_EQ(absent->current_value.find("supported")->as_bool(), false);
  auto apply = tweaks::apply_tweak_by_id(context(), "xbox_auth_off");
  ASSERT_FALSE(apply);
  EXPECT_EQ(apply.error().message,
            "服务快照未完整记录启动类型、延迟启动和运行状态，不能用于精确恢复；已保留记录");
  EXPECT_TRUE(services().requests().empty());

  services().uninstall("SysMain");
  auto sysmain = tweak("sysmain_off")->probe();
  ASSERT_FALSE(sysmain);
  EXPECT_EQ(sysmain.error().message, "本机未安装 SysMain 服务");

  services().outside_set_start_type("Spooler", svc::kDisabled);
  auto odd = tweak("print_spooler_off")->probe();
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->applied);
  EXPECT_EQ(odd->current_value.find("supported")->as_bool(), false);
  EXPECT_EQ(*odd->current_value.find("action_hint")->as_string(),
            "服务已禁用但仍在运行，无法保证精确恢复此组合，未执行修改");
}

TEST_F(ServiceTweakTest, AServiceAlreadyDisabledAndStoppedIsNotWrittenAgain) {
  services().outside_set_start_type("MapsBroker", svc::kDisabled);
  auto maps = tweak("offline_maps_off");
  auto probe = maps->probe();
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->applied);
  auto failure = maps->apply_with_snapshot(probe->original_value);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().message, "服务已符合目标，未重复写入");
  EXPECT_FALSE(failure.error().needs_rollback);
  EXPECT_TRUE(services().requests().empty());

  auto reset = maps->reset_to_default();
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message, "offline_maps_off 不支持无快照默认恢复");
  auto apply = maps->apply();
  ASSERT_FALSE(apply);
  EXPECT_EQ(apply.error().message, "服务设置必须通过已持久化完整快照的单项事务应用");
}

TEST_F(ServiceTweakTest, AServiceLeftHalfChangedByAKilledProcessIsRevertedAfterARestart) {
  auto probe = tweak("sysmain_off")->probe();
  ASSERT_TRUE(probe);
  auto sid = tweaks::create_tweak_snapshot(context(), "sysmain_off", probe->original_value,
                                           tweaks::SnapshotKind::ApplyOriginal);
  ASSERT_TRUE(sid);
  // Disabled, then the process died before the stop.
  services().outside_set_start_type("SysMain", svc::kDisabled);
  restart_process();
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), *sid));
  expect_service("SysMain", svc::kAutoStart, false, svc::kRunning);
}

TEST_F(ServiceTweakTest, ASnapshotWhoseWriteWasNotConfirmedNeverPassesForAPendingRestore) {
  // The read-back of the fresh snapshot fails: the apply stops before any change and
  // takes its snapshot away again, so the next apply is not refused.
  faults().fail_next("ReadFile", platform::win32::kSharingViolation);
  auto refused = tweaks::apply_tweak_by_id(context(), "sysmain_off");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("另一个程序正在使用此文件")) << refused.error().message;
  expect_service("SysMain", svc::kAutoStart, false, svc::kRunning);
  EXPECT_TRUE(tweaks::list_tweak_snapshots(context()).empty());
  ASSERT_FALSE(apply("sysmain_off").empty());
  expect_service("SysMain", svc::kDisabled, false, svc::kStopped);
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), tweaks::list_tweak_snapshots(context()).at(0).id));

  // The snapshot cannot be removed either: the message names it, it blocks the next
  // apply as any record of original values does, and reverting it clears the way.
  faults().fail_next("ReadFile", platform::win32::kSharingViolation);
  faults().fail_next("SetFileInformationByHandle", platform::win32::kAccessDenied);
  refused = tweaks::apply_tweak_by_id(context(), "sysmain_off");
  ASSERT_FALSE(refused);
  const auto kept = tweaks::list_tweak_snapshots(context());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(refused.error().message.find("；快照 " + kept[0].id + " 清理失败: 拒绝访问。"), std::string::npos)
      << refused.error().message;
  auto blocked = tweaks::apply_tweak_by_id(context(), "sysmain_off");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "sysmain_off 尚有原值恢复记录，请先恢复该快照；未执行新的写入");
  ASSERT_TRUE(tweaks::revert_tweak_snapshot(context(), kept[0].id));
  expect_service("SysMain", svc::kAutoStart, false, svc::kRunning);
  ASSERT_FALSE(apply("sysmain_off").empty());
}

}  // namespace
}  // namespace kova::testing
