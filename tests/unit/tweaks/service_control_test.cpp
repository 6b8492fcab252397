#include "tweaks/services/service_control.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "support/sim_test.h"

namespace kova::testing {
namespace {

using namespace std::chrono_literals;
namespace svc = platform::svc;
using tweaks::ServiceState;

class ServiceControlTest : public SimTest {
 protected:
  platform::sim::SimServices& services() { return host().services(); }
  tweaks::ServiceHandle open(const std::string& name, bool writable = true) {
    auto h = tweaks::open_service(platform().services, platform().clock, name, writable);
    EXPECT_TRUE(h && *h) << (h ? "absent" : h.error().message);
    return std::move(**h);
  }
};

TEST_F(ServiceControlTest, OpensOnlyAllowListedNamesAndReportsAbsentServicesAsNone) {
  const auto before = services().open_handle_count();
  // A refused name never reaches the manager: the armed failure is still there for
  // the next, allowed, open.
  faults().fail_next("OpenSCManagerW", platform::win32::kAccessDenied);
  auto lower_case = tweaks::open_service(platform().services, platform().clock, "sysmain", false);
  ASSERT_FALSE(lower_case);
  EXPECT_EQ(lower_case.error().message, "服务不在固定功能白名单中，拒绝打开");
  auto manager = tweaks::open_service(platform().services, platform().clock, "SysMain", true);
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error().message,
            "服务连接服务管理器失败：拒绝访问。 (0x80070005)；未绕过权限或服务保护");

  services().uninstall("XblAuthManager");
  auto absent = tweaks::open_service(platform().services, platform().clock, "XblAuthManager", true);
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_FALSE(absent->has_value());
  EXPECT_EQ(services().open_handle_count(), before);  // the manager connection is closed too
}

TEST_F(ServiceControlTest, AnOpenRefusedByTheServiceNamesItWithTheHresultText) {
  auto spooler = *services().service("Spooler");
  spooler.deny_access = svc::kStop;
  services().install(spooler);
  auto denied = tweaks::open_service(platform().services, platform().clock, "Spooler", true);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message,
            "Spooler: 服务打开服务失败：拒绝访问。 (0x80070005)；未绕过权限或服务保护");
  // Read-only access does not ask for the right the service refuses.
  EXPECT_TRUE(tweaks::open_service(platform().services, platform().clock, "Spooler", false));
}

TEST_F(ServiceControlTest, WaitsThroughPendingStatesOnTheClockAndGivesUpAfterTenSeconds) {
  services().set_pending("WSearch", svc::kStartPending, svc::kRunning, 2500ms);
  auto handle = open("WSearch");
  const auto start = clock_.monotonic_ns();
  auto settled = tweaks::wait_for_stable_service_state(handle);
  ASSERT_TRUE(settled) << settled.error().message;
  EXPECT_EQ(*settled, svc::kRunning);
  EXPECT_GE(clock_.monotonic_ns() - start, 2'500'000'000u);

  services().set_pending("WSearch", svc::kStartPending, svc::kRunning, 12s);
  auto stuck = tweaks::wait_for_stable_service_state(handle);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message, "WSearch 等待服务状态超时，当前状态 2，不确认成功或恢复");

  services().outside_set_state("WSearch", svc::kPaused);
  const auto before_paused = clock_.monotonic_ns();
  auto paused = tweaks::wait_for_stable_service_state(handle);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message, "WSearch 当前服务状态 7 不支持安全操作");
  EXPECT_EQ(clock_.monotonic_ns(), before_paused);  // at once, no wait
}

// A quit meets a wait on a service that never settles: the wait ends within one poll
// and confirms nothing.
TEST_F(ServiceControlTest, TheHandlesStopEndsAWaitOnAServiceThatNeverSettles) {
  services().set_pending("WSearch", svc::kStopPending, svc::kStopped, 0ms);
  std::stop_source ending;
  auto opened = tweaks::open_service(platform().services, platform().clock, "WSearch", true, ending.get_token());
  ASSERT_TRUE(opened && *opened);
  const auto start = clock_.monotonic_ns();
  clock_.set_after_sleep([&] {
    if (clock_.monotonic_ns() - start >= 1'000'000'000u) ending.request_stop();
  });
  auto stopped = tweaks::wait_for_stable_service_state(**opened);
  clock_.set_after_sleep(nullptr);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "WSearch 等待服务状态时应用正在退出，不确认成功或恢复");
  EXPECT_LT(clock_.monotonic_ns() - start, 1'200'000'000u) << "waited on past the stop";
}

TEST_F(ServiceControlTest, ReadingRefusesAStateThatChangedBetweenItsTwoQueries) {
  auto handle = open("SysMain", false);
  auto read = tweaks::read_service_state(handle);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (ServiceState{1, "SysMain", svc::kAutoStart, false, svc::kRunning}));

  // Another program stops the service right after the first status query.
  services().change_state_after_queries("SysMain", 1, svc::kStopped);
  auto changed = tweaks::read_service_state(handle);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "SysMain 读取期间运行状态变化，请重新验证");
}

TEST_F(ServiceControlTest, ConfigurationSizeOutsideItsBoundsIsRefused) {
  auto sysmain = *services().service("SysMain");
  sysmain.config_size = 9000;
  services().install(sysmain);
  auto handle = open("SysMain", false);
  auto read = tweaks::read_service_state(handle);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message.starts_with("SysMain 服务配置大小无效：9000，"))
      << read.error().message;
}

TEST_F(ServiceControlTest, RunningChangesOnlyWhatDiffersAndChecksTheOutcome) {
  auto handle = open("MapsBroker");
  // Already stopped: no control request.
  ASSERT_TRUE(tweaks::set_service_running(handle, false));
  EXPECT_TRUE(services().requests().empty());

  ASSERT_TRUE(tweaks::set_service_running(handle, true));
  EXPECT_EQ(services().service("MapsBroker")->state, svc::kRunning);

  // A service that refuses the stop control fails with the manager's text.
  auto maps = *services().service("MapsBroker");
  maps.accepts_stop = false;
  services().install(maps);
  auto refused = tweaks::set_service_running(handle, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "服务停止服务失败：请求的控件对此服务无效。 (0x8007041C)；未绕过权限或服务保护");

  // The service falls back to running while it stops: the target is not reached.
  maps.accepts_stop = true;
  maps.stop_delay_ms = 500;
  services().install(maps);
  services().change_state_after_queries("MapsBroker", 2, svc::kRunning);
  auto bounced = tweaks::set_service_running(handle, false);
  ASSERT_FALSE(bounced);
  EXPECT_EQ(bounced.error().message, "MapsBroker 服务状态未达到目标 1，实际 4");
}

struct ValidationCase {
  const char* name;
  ServiceState state;
  const char* message;  // nullptr: valid
};

class ServiceValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ServiceValidationTest, AcceptsOnlyCompleteRecordsOfAllowedServices) {
  const auto& c = GetParam();
  auto valid = tweaks::validate_service_state(c.state);
  if (!c.message) {
    EXPECT_TRUE(valid) << valid.error().message;
  } else {
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().message, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, ServiceValidationTest,
    ::testing::Values(
        ValidationCase{"delayed_auto_running", {1, "WSearch", 2, true, 4}, nullptr},
        ValidationCase{"disabled_stopped", {1, "Spooler", 4, false, 1}, nullptr},
        ValidationCase{"disabled_running",
                       {1, "Spooler", 4, false, 4},
                       "服务已禁用但仍在运行，无法保证精确恢复此组合，未执行修改"},
        ValidationCase{
            "system_start", {1, "Spooler", 1, false, 1}, "服务状态或快照不完整，拒绝猜测原始设置"},
        ValidationCase{
            "pending_state", {1, "Spooler", 3, false, 2}, "服务状态或快照不完整，拒绝猜测原始设置"},
        ValidationCase{
            "schema_two", {2, "Spooler", 3, false, 1}, "服务状态或快照不完整，拒绝猜测原始设置"},
        ValidationCase{"other_service",
                       {1, "Audiosrv", 2, false, 4},
                       "服务状态或快照不完整，拒绝猜测原始设置"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceSnapshotTest, ReadsBothFormsAndRefusesIncompleteOrForeignRecords) {
  auto object = json::parse(
      R"({"schema":1,"service":"Spooler","start_type":2,"delayed_auto_start":false,"state":4,"note":"x"})");
  auto parsed = tweaks::parse_service_snapshot(*object, "Spooler");
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(
      tweaks::service_state_text(*parsed),
      R"(ServiceState { schema: 1, service: "Spooler", start_type: 2, delayed_auto_start: false, state: 4 })");
  EXPECT_TRUE(
      tweaks::parse_service_snapshot(*json::parse(R"([1,"Spooler",3,false,1])"), "Spooler"));

  const char* incomplete =
      "服务快照未完整记录启动类型、延迟启动和运行状态，不能用于精确恢复；已保留记录";
  for (
      const char* text :
      {R"({"schema":1,"service":"Spooler","start_type":2,"state":4})",
       R"({"schema":1,"schema":1,"service":"Spooler","start_type":2,"delayed_auto_start":false,"state":4})",
       "null"}) {
    auto refused = tweaks::parse_service_snapshot(*json::parse(text), "Spooler");
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().message, incomplete) << text;
  }
  auto foreign = tweaks::parse_service_snapshot(*object, "XblGameSave");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "快照与目标服务身份不一致，拒绝写入");
}

}  // namespace
}  // namespace kova::testing
