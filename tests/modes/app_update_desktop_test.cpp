// The application update through the real desktop on the simulated machine, against
// the maker's update site played by the outside services: the installer started by
// the shell ends the desktop with 0 and leaves the signed-in session recorded for the
// next start; a shell that refuses leaves the package ready and the window in front.
#include <gtest/gtest.h>

#include <filesystem>

#include "json/json.h"
#include "modes/account_services_fixture.h"
#include "modes/desktop_process.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProcess;

std::string request(const std::string& action) {
  return R"({"request":{"action":")" + action + R"("}})";
}

class AppUpdateDesktop : public testing::AccountServicesTest {
 protected:
  AppUpdateDesktop() : AccountServicesTest("u") {}
  void SetUp() override {
    AccountServicesTest::SetUp();
    services_->control(R"({"op":"publish","channel":"app","version":"0.1.124"})");
  }

  // Check and download: the package is verified and staged.
  void stage(DesktopProcess& app) {
    const std::string available = app.invoke("app_update", request("check"));
    ASSERT_NE(available.find(R"("phase":"available")"), std::string::npos) << available;
    const std::string verified = app.invoke("app_update", request("download"));
    ASSERT_NE(verified.find(R"("phase":"verified")"), std::string::npos) << verified;
    ASSERT_NE(verified.find(R"("canInstall":true)"), std::string::npos) << verified;
  }
};

TEST_F(AppUpdateDesktop, TheInstallerTakesOverAndTheNextStartSettlesTheSession) {
  std::string access;
  {
    DesktopProcess app(root_);
    ASSERT_TRUE(app.started());
    const std::string login = app.invoke(
        "account", R"({"request":{"action":"login","account":"ann","password":"pass word 1",)"
                   R"("remember_password":false,"auto_login":false}})");
    ASSERT_NE(login.find("authenticated"), std::string::npos) << login;
    access = *sessions()[0].find("access_token")->as_string();
    stage(app);
    // The desktop ends inside the call: no answer comes back.
    app.invoke("app_update", request("install"));
    EXPECT_EQ(app.wait_for_exit(60s), 0) << app.stderr_seen();
  }
  const auto runs = testing::read_machine(root_).installer_runs;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verb, "open");
  EXPECT_EQ(runs[0].parameters, "/P /UPDATE");
  EXPECT_EQ(runs[0].program, "nsis_installer");
  EXPECT_TRUE(runs[0].file.ends_with("\\Kova_0.1.124_x64-setup.exe")) << runs[0].file;
  EXPECT_NE(runs[0].file.find("\\kova-update-installer-"), std::string::npos) << runs[0].file;
  // Nothing went to the service before the hand-off: the session waits in its record.
  EXPECT_TRUE(std::filesystem::exists(record_file()));
  EXPECT_TRUE(logout_bearers().empty());

  DesktopProcess next(root_);
  ASSERT_TRUE(next.started());
  const std::string settled = next.invoke("account", R"({"request":{"action":"status"}})");
  EXPECT_NE(settled.find(R"("phase":"signed_out")"), std::string::npos) << settled;
  EXPECT_EQ(logout_bearers(), std::vector<std::string>{"Bearer " + access});
  EXPECT_FALSE(std::filesystem::exists(record_file()));
}

TEST_F(AppUpdateDesktop, AShellThatRefusesLeavesThePackageReadyAndTheWindowInFront) {
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  stage(app);
  app.hide_window();
  auto armed = app.client().Post("/__test/machine", app.auth(),
                                 R"({"op":"fault","spec":"ShellExecuteW=5"})", "application/json");
  ASSERT_TRUE(armed && armed->status == 200);
  const std::string refused = app.invoke("app_update", request("install"));
  EXPECT_NE(refused.find(R"("phase":"verified")"), std::string::npos) << refused;
  EXPECT_NE(refused.find("安装器未能启动，当前版本未改变：NSIS 安装器启动失败："),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find(R"("canInstall":true)"), std::string::npos) << refused;
  // The window is shown through the event loop, which may come to it after the answer.
  EXPECT_TRUE(eventually([&] { return app.window_visible(); }));
  // Back in normal service: the gate lets a check through, which keeps the package.
  const std::string checked = app.invoke("app_update", request("check"));
  EXPECT_EQ(checked, refused);
  EXPECT_TRUE(testing::read_machine(root_).installer_runs.empty());
  EXPECT_TRUE(app.alive());
}

}  // namespace
}  // namespace kova
