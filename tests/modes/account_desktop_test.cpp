// The account through the real desktop on the simulated machine, with the outside
// services playing the account service: the exit's release after a stop signal, the
// record a failed release leaves for the next start, and no secret in clear in the
// user's folders or on standard error.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/json.h"
#include "modes/account_services_fixture.h"
#include "modes/desktop_process.h"
#include "platform/sim/machine/fault_plan.h"
#include "support/mode_runner.h"
#include "support/outside_services_process.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProcess;
using testing::eventually;

constexpr const char* kPassword = testing::kAccountPassword;
constexpr const char* kLogin =
    R"({"request":{"action":"login","account":" ann ","password":"pass word 1","remember_password":true,"auto_login":false}})";
constexpr const char* kStatus = R"({"request":{"action":"status"}})";

class AccountDesktop : public testing::AccountServicesTest {
 protected:
  AccountDesktop() : AccountServicesTest("a") {}

  // The sessions the service still holds open.
  std::size_t live_sessions() {
    std::size_t live = 0;
    for (const json::Value& s : sessions())
      if (s.find("live")->as_bool() == true) ++live;
    return live;
  }

  // Every file of the machine's user (their data and temporary folders) holding one of `secrets`.
  std::vector<std::string> files_holding(const std::vector<std::string>& secrets) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/Users")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      for (const std::string& secret : secrets)
        if (content.str().find(secret) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }
};

TEST_F(AccountDesktop, AStopSignalWhileSignedInLogsTheSessionOutAtTheService) {
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  const std::string answer = app.invoke("account", kLogin);
  ASSERT_NE(answer.find(R"("phase":"authenticated")"), std::string::npos) << answer;
  ASSERT_EQ(sessions().size(), 1u);
  const std::string access = *sessions()[0].find("access_token")->as_string();
  const std::string refresh = *sessions()[0].find("refresh_token")->as_string();
  EXPECT_TRUE(std::filesystem::exists(record_file()));

  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait_for_exit(30s), 0) << app.stderr_seen();
  EXPECT_EQ(logout_bearers(), std::vector<std::string>{"Bearer " + access});
  EXPECT_EQ(sessions()[0].find("live")->as_bool(), false);
  EXPECT_FALSE(std::filesystem::exists(record_file()));

  EXPECT_TRUE(files_holding({access, refresh, kPassword}).empty());
  EXPECT_EQ(app.stderr_seen().find(access), std::string::npos);
  EXPECT_EQ(app.stderr_seen().find(kPassword), std::string::npos);
}

TEST_F(AccountDesktop, AReleaseTheServiceMissedIsSettledByTheNextStart) {
  std::string access;
  {
    DesktopProcess app(root_);
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.invoke("account", kLogin).find("authenticated"), std::string::npos);
    access = *sessions()[0].find("access_token")->as_string();
    services_->stop();
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait_for_exit(30s), 0) << app.stderr_seen();
  }
  EXPECT_TRUE(std::filesystem::exists(record_file()));

  DesktopProcess next(root_);
  ASSERT_TRUE(next.started());
  const std::string pending = next.invoke("account", kStatus);
  EXPECT_NE(pending.find(R"("phase":"cleanup_pending")"), std::string::npos) << pending;
  EXPECT_NE(pending.find("上次会话清理连接失败，请检查网络后重试。"), std::string::npos) << pending;

  ASSERT_TRUE(services_->start()) << services_->first_output();
  const std::string settled = next.invoke("account", kStatus);
  EXPECT_NE(settled.find(R"("phase":"signed_out")"), std::string::npos) << settled;
  EXPECT_EQ(logout_bearers(), std::vector<std::string>{"Bearer " + access});
  EXPECT_FALSE(std::filesystem::exists(record_file()));
  EXPECT_EQ(sessions()[0].find("live")->as_bool(), false);
  EXPECT_TRUE(files_holding({access, kPassword}).empty());
}

// A run killed at every write of a session renewal (its confirmation refused once, as
// for an access token that expired), then a desktop start: whenever the service still
// lists the session, the status says the old session is not cleaned up, never that the
// user is signed out, and a login afterwards still works.
TEST_F(AccountDesktop, ARenewalKilledAnywhereNeverLeavesALiveSessionReportedAsSignedOut) {
  testing::write_host_file(root_ + "/script.json",
                           R"([{"op":"login_then_session_step","user":"ann","password":"pass word 1"}])");
  // The first two writes are the login's (its record before it is asked and the
  // session's after); the renewal's follow.
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 8) << "the renewal never finished";
    const std::string spec = "crash:CryptProtectData@" + std::to_string(n);
    services_->control(R"({"op":"account","revoke":"ann"})");
    services_->control(R"({"op":"fault","method":"GET","path":"/api/v1/auth/session","times":1,)"
                       R"("answer":{"status":401,"body":{}}})");
    const auto run = testing::ModeRunner(root_, KOVA_ACCOUNT_DRIVE)
                         .run({root_ + "/script.json", root_ + "/out.json"}, {{"KOVA_SIM_FAULTS", spec}});
    services_->control(R"({"op":"faults"})");
    DesktopProcess next(root_);
    ASSERT_TRUE(next.started());
    const std::string status = next.invoke("account", kStatus);
    if (live_sessions() > 0)
      EXPECT_NE(status.find(R"("phase":"cleanup_pending")"), std::string::npos) << spec << ": " << status;
    else
      EXPECT_NE(status.find(R"("phase":"signed_out")"), std::string::npos) << spec << ": " << status;
    EXPECT_NE(next.invoke("account", kLogin).find("authenticated"), std::string::npos) << spec;
    next.send_signal(SIGTERM);
    EXPECT_EQ(next.wait_for_exit(30s), 0) << spec;
    if (run.exit_code == 0) break;  // the renewal ended before this write
    ASSERT_EQ(run.exit_code, platform::sim::kCrashExitCode) << spec << run.stderr_data;
  }
}

// A run killed at every write of a login (the login's record before it is asked, the
// session's record after, the remembered password), then a desktop start: whenever the
// service still lists the session, the status says the old session is not cleaned up,
// never that the user is signed out, and a logout or a login gets the user out of it.
TEST_F(AccountDesktop, ALoginKilledAnywhereNeverLeavesALiveSessionReportedAsSignedOut) {
  testing::write_host_file(
      root_ + "/script.json",
      R"([{"op":"login","user":"ann","password":"pass word 1","remember_password":true}])");
  bool unknown = false, settled_by_logout = false;
  for (const char* op : {"CryptProtectData", "SetFileInformationByHandle"}) {
    for (int n = 0;; ++n) {
      ASSERT_LT(n, 8) << op << ": the login never finished";
      const std::string spec = std::string("crash:") + op + "@" + std::to_string(n);
      services_->control(R"({"op":"account","revoke":"ann"})");
      const auto run = testing::ModeRunner(root_, KOVA_ACCOUNT_DRIVE)
                           .run({root_ + "/script.json", root_ + "/out.json"}, {{"KOVA_SIM_FAULTS", spec}});
      DesktopProcess next(root_);
      ASSERT_TRUE(next.started());
      const std::string status = next.invoke("account", kStatus);
      const bool live = live_sessions() > 0;
      EXPECT_NE(status.find(live ? R"("phase":"cleanup_pending")" : R"("phase":"signed_out")"), std::string::npos)
          << spec << ": " << status;
      if (live) {
        unknown = true;
        EXPECT_NE(status.find("上次登录结果未知"), std::string::npos) << spec << ": " << status;
        // Alternately signed out of, and logged in over.
        settled_by_logout = !settled_by_logout;
        if (settled_by_logout) {
          EXPECT_NE(next.invoke("account", R"({"request":{"action":"logout"}})").find(R"("phase":"signed_out")"),
                    std::string::npos)
              << spec;
          EXPECT_NE(next.invoke("account", kStatus).find(R"("phase":"signed_out")"), std::string::npos) << spec;
        }
      }
      EXPECT_NE(next.invoke("account", kLogin).find("authenticated"), std::string::npos) << spec;
      next.send_signal(SIGTERM);
      EXPECT_EQ(next.wait_for_exit(30s), 0) << spec;
      if (run.exit_code == 0) break;  // the login ended before this write
      ASSERT_EQ(run.exit_code, platform::sim::kCrashExitCode) << spec << run.stderr_data;
    }
  }
  EXPECT_TRUE(unknown) << "no crash point fell between the service's answer and the session's record";
}

}  // namespace
}  // namespace kova
