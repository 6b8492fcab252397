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

}  // namespace
}  // namespace kova
