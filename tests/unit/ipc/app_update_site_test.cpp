// The app_update command through the command table against the maker's update site
// played by the outside services over TLS: check, download and staging with the key
// the build ships, the site's hostile releases, and the gate's refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "account/account_state.h"
#include "app/command_table.h"
#include "app/operation_gate.h"
#include "json/json.h"
#include "platform/shell/shell_core.h"
#include "support/outside_services_process.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"
#include "unit/ipc/update_site_fixture.h"
#include "platform/sys_error.h"
#include "update/app_update_state.h"

namespace kova::ipc {
namespace {

using testing::RecordingReply;

// Sends app_update actions one at a time and reads each answer as a JSON status, after a control
// request to the site has decided what the next check will find. The shared UpdateState carries
// the outcome of one action to the next: a download needs a release found by check, and an install
// needs the package that download staged. The gate is the second shared object and can refuse an
// action whatever the update state says. The derived fixture adds account state and exit steps
// that can be blocked or made to fail, so that an install can be watched halfway.
class AppUpdateSiteTest : public testing::UpdateSiteCommandTest {
 protected:
  void SetUp() override {
    UpdateSiteCommandTest::SetUp();
    states_.manage(state_, "kova::update::UpdateState");
    states_.manage(gate_, "kova::app::OperationGate");
  }
  void TearDown() override {
    // The fixture member state_ outlives TearDown, so without this reset a staged package would be
    // released only after the base had torn down.
    state_->staged_package.reset();
    UpdateSiteCommandTest::TearDown();
  }

  // `members` is pasted in as raw JSON, so it must be one or more complete members without outer
  // braces: "version":"0.1.124" becomes the last member of the publish object.
  void publish(const std::string& members) { control(R"({"op":"publish","channel":"app",)" + members + "}"); }

  RecordingReply::Answer call(std::string_view action) {
    return invoke("app_update", R"({"request":{"action":")" + std::string(action) + R"("}})");
  }
  // For actions that must be answered with a status. A failed download is still an ok answer whose
  // phase is "error"; actions that are refused outright go through call() instead.
  json::Value status(std::string_view action) {
    const auto answer = call(action);
    EXPECT_TRUE(answer.ok) << action << ": " << answer.json;
    return json::parse(answer.json).value_or(json::Value());
  }
  std::shared_ptr<update::UpdateState> state_ = std::make_shared<update::UpdateState>();
  std::shared_ptr<app::OperationGate> gate_ = std::make_shared<app::OperationGate>();
};

TEST_F(AppUpdateSiteTest, FromNothingPublishedToAStagedVerifiedPackage) {
  EXPECT_EQ(json::write_compact(status("status")),
            R"({"phase":"unconfigured","currentVersion":"0.1.123","version":null,"notes":null,"downloaded":0,)"
            R"("total":null,"message":"更新发布源尚未配置。","canInstall":false})");
  EXPECT_EQ(text(status("check"), "phase"), "up_to_date");

  // One character over the 4000 that the status keeps, so the notes must come back cut rather than
  // refused.
  publish(R"("version":"0.1.124","notes":")" + std::string(4001, 'n') + "\"");
  const json::Value available = status("check");
  EXPECT_EQ(text(available, "phase"), "available") << json::write_compact(available);
  EXPECT_EQ(text(available, "notes").size(), 4000u);

  const json::Value verified = status("download");
  EXPECT_EQ(text(verified, "phase"), "verified") << json::write_compact(verified);
  EXPECT_EQ(text(verified, "message"), "更新包签名校验通过，可以安装并重启。");
  EXPECT_EQ(verified.find("canInstall")->as_bool(), true);
  std::string path;
  {
    // The path is copied out under the state's mutex because discard drops the package later, and
    // the scope lets the mutex go before the next action.
    std::lock_guard lock(state_->mutex);
    ASSERT_TRUE(state_->staged_package);
    path = state_->staged_package->path();
  }
  EXPECT_TRUE(path.starts_with(*platform().environment.temp_folder() + "kova-verified-update-")) << path;
  EXPECT_EQ(platform().files.metadata(path)->size, *verified.find("downloaded")->as_u64());

  // A check while a verified package is staged answers with the same status, so it neither loses
  // the package nor starts over.
  EXPECT_EQ(json::write_compact(status("check")), json::write_compact(verified));
  EXPECT_EQ(text(status("discard"), "phase"), "idle");
  EXPECT_FALSE(platform().files.metadata(path));
}

TEST_F(AppUpdateSiteTest, HostileReleasesAreRefused) {
  // `refused_at_check` says which step must give `message`: true for the check itself, false for
  // the download after a check that reported the release as available.
  struct Case {
    const char* what;
    std::string publish;
    bool refused_at_check;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"package on the mirror host",
            R"("version":"0.1.124","variants":{"url":"https://mirror.kova.example/Kova_0.1.124_x64-setup.zip"})", true,
            "更新包地址不属于已固定的发布站点。"},
           {"signed by another key", R"("version":"0.1.124","variants":{"signed_by":"other"})", false,
            "下载或签名校验失败，当前版本未改变；可重新下载。"},
           {"comment for another version", R"("version":"0.1.124","variants":{"comment":"version:0.1.125"})", false,
            "签名未绑定当前版本，已拒绝更新包。"},
           {"pre-release", R"("version":"0.2.0-rc.1")", true, "当前已是此发布通道的最新版本。"},
       }) {
    // The cases share one fixture, so each check starts from the state that the case before it
    // left, including a failed download.
    publish(c.publish);
    const json::Value checked = status("check");
    // The pre-release row ends here too: 0.2.0-rc.1 is numbered above the running 0.1.123, yet the
    // check answers that the current version is the latest.
    if (c.refused_at_check) {
      EXPECT_EQ(text(checked, "message"), c.message) << c.what;
      continue;
    }
    ASSERT_EQ(text(checked, "phase"), "available") << c.what << json::write_compact(checked);
    const json::Value failed = status("download");
    EXPECT_EQ(text(failed, "phase"), "error") << c.what;
    EXPECT_EQ(text(failed, "message"), c.message) << c.what;
    // Declared last in the loop body, so the mutex is released before the next case runs its
    // check.
    std::lock_guard lock(state_->mutex);
    EXPECT_FALSE(state_->staged_package) << c.what;
  }
}

TEST_F(AppUpdateSiteTest, AnAnnouncedSizeOverTheLimitEndsAtTheFirstChunk) {
  // 134217729 bytes is 128 MiB plus one, so the package is a single byte too large.
  publish(R"("version":"0.1.124","variants":{"pad_to":134217729})");
  ASSERT_EQ(text(status("check"), "phase"), "available");
  const json::Value oversize = status("download");
  EXPECT_EQ(text(oversize, "message"), "更新包超过允许的大小，已拒绝。");
  // The total is the full announced size although at most one read's worth was taken in, which
  // shows that the download stopped on the announcement and not on counted bytes.
  EXPECT_EQ(*oversize.find("total")->as_u64(), 134217729u);
  EXPECT_LE(*oversize.find("downloaded")->as_u64(), platform::kHttpReadLimit);
}

TEST_F(AppUpdateSiteTest, TheGateAndTheOrderOfActionsRefuse) {
  EXPECT_EQ(call("download").json, R"("请先检查并确认可用更新。")");
  EXPECT_EQ(call("install").json, R"("更新安装任务意外结束，请检查当前程序状态。")");
  // The guard holds the gate until the test ends. Under it the three actions that change update
  // state are refused, while status still answers.
  auto guard = gate_->begin_exclusive_operation(app::ExclusiveKind::UpdateInstall);
  ASSERT_TRUE(guard);
  for (const char* action : {"check", "download", "discard"}) {
    const auto refused = call(action);
    EXPECT_FALSE(refused.ok) << action;
  }
  EXPECT_TRUE(call("status").ok);
  // Action names are case-sensitive, and the error lists the accepted ones in order.
  const auto unknown = call("Status");
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.json.find("app_update"), std::string::npos) << unknown.json;
  EXPECT_NE(unknown.json.find("`status`, `check`, `download`, `cancel`, `discard`, `install`"), std::string::npos)
      << unknown.json;
}

// The install as the desktop runs it, up to the hand-off: the safe exit's steps are
// stand-ins, the account's state is managed and the shell's start is refused, since a
// started installer ends the process.
class AppUpdateInstallSiteTest : public AppUpdateSiteTest {
 protected:
  void SetUp() override {
    AppUpdateSiteTest::SetUp();
    account_ = std::shared_ptr<account::AccountState>(account::new_account_state(platform().random));
    states_.manage(account_, "kova::account::AccountState");
    // Runs inside the install. It reports its entry first and then blocks while held_ is true;
    // with the default false it passes straight through. The failure text is read only after the
    // release, so a test sets it before starting an install or after that install has answered.
    steps_.recover_runtime_policies = [this]() -> Result<void> {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      if (!policy_failure_.empty()) return fail(policy_failure_);
      return {};
    };
    steps_.lower_exit_restore_mark = [this] { ++lowered_; };
    // The process gets a pointer and not a copy, so steps_ must stay in place for as long as an
    // install may run.
    process_->exit_steps = &steps_;
  }

  // A verified package of 0.1.124 staged by check and download.
  void stage() {
    publish(R"("version":"0.1.124")");
    ASSERT_EQ(text(status("check"), "phase"), "available");
    ASSERT_EQ(text(status("download"), "phase"), "verified");
  }
  // Returns as soon as the dispatcher has taken the call, without waiting for the answer, so a
  // test can have an install and a second command pending together.
  std::shared_ptr<RecordingReply> start(const std::string& command, const std::string& arguments) {
    auto reply = std::make_shared<RecordingReply>();
    auto c = testing::json_call(command, arguments, reply);
    EXPECT_TRUE(dispatcher_->invoke_handler(*core_, c));
    return reply;
  }
  // entered_ is never set back, so this wait is meaningful for the first install of a test only; a
  // later one would pass at once.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [this] { return entered_; }));
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  std::shared_ptr<account::AccountState> account_;
  app::ExitSteps steps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool held_ = false;
  std::string policy_failure_;
  std::atomic<int> lowered_{0};
};

TEST_F(AppUpdateInstallSiteTest, OnlyAVerifiedPackageIsInstalled) {
  publish(R"("version":"0.1.124")");
  ASSERT_EQ(text(status("check"), "phase"), "available");
  // The refusal comes before the exit steps: the gate is idle again and the restore callback was
  // never entered.
  EXPECT_EQ(call("install").json, R"("请先下载并校验可用更新。")");
  EXPECT_EQ(gate_->state(), app::GateState::Idle);
  EXPECT_FALSE(entered_);
}

TEST_F(AppUpdateInstallSiteTest, AFailedRestoreHoldsTheAccountUntilItEndsAndARetryReachesTheShell) {
  stage();
  // Set before the install starts, so the restore callback is sure to block and the checks below
  // see the install midway.
  held_ = true;
  policy_failure_ = "策略写回被拒绝";
  auto install = start("app_update", R"({"request":{"action":"install"}})");
  wait_entered();
  // Both account locks are the install's: the account command waits for its end.
  auto account = start("account", R"({"request":{"action":"status"}})");
  EXPECT_FALSE(account->wait(std::chrono::milliseconds(300)));
  // The status action does not wait for the install as the account command does, so the page can
  // show progress meanwhile.
  EXPECT_EQ(text(status("status"), "phase"), "installing");
  let_go();
  const auto failed = install->wait();
  ASSERT_TRUE(failed && failed->ok) << (failed ? failed->json : "no answer");
  const json::Value restore = *json::parse(failed->json);
  EXPECT_EQ(text(restore, "phase"), "error");
  EXPECT_EQ(text(restore, "message"),
            "恢复或组件退出失败，更新未启动：游戏运行策略恢复失败: 策略写回被拒绝。新操作已暂停，请重试安全退出或安装。");
  EXPECT_EQ(restore.find("canInstall")->as_bool(), true);
  const auto answered = account->wait();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->ok) << answered->json;
  // The failed restore leaves the gate in this state, which refuses a check but lets a second
  // install through, as the retry below shows.
  EXPECT_EQ(gate_->state(), app::GateState::ExitRestoreIncomplete);
  EXPECT_EQ(call("check").json, R"("退出恢复未完成，请先从托盘重试安全退出。")");
  // The mark is lowered only once the restore has succeeded: the count is 0 here and 1 after the
  // retry.
  EXPECT_EQ(lowered_, 0);

  // The retry gets through the gate and the restore; the shell refuses the installer.
  policy_failure_.clear();
  // held_ is still false after let_go, so the retry's restore does not block and the install goes
  // on to the shell call that fails here.
  faults().fail_next("ShellExecuteW", platform::win32::kAccessDenied);
  const json::Value refused = status("install");
  EXPECT_EQ(text(refused, "phase"), "verified");
  EXPECT_EQ(text(refused, "message"),
            "安装器未能启动，当前版本未改变：NSIS 安装器启动失败：" +
                platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied)) + "。可重试。");
  EXPECT_EQ(refused.find("canInstall")->as_bool(), true);
  EXPECT_EQ(gate_->state(), app::GateState::Idle);
  EXPECT_EQ(lowered_, 1);
  // The refused start leaves the package verified and staged, and a further check does not disturb
  // it, so the install can be tried again without a download.
  EXPECT_EQ(json::write_compact(status("check")), json::write_compact(refused));
  std::lock_guard lock(state_->mutex);
  EXPECT_TRUE(state_->staged_package);
}

}  // namespace
}  // namespace kova::ipc
