// The desktop process for real: its loopback host, its commands and its single
// instance, driven over HTTP from outside as the browser would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "core/text.h"
#include "modes/desktop_process.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using testing::DesktopProcess;

class DesktopProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the single-instance socket's path must fit a Unix socket address.
    root_ = testing::make_scratch_folder("d");
  }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  template <class F>
  bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      usleep(10'000);
    }
    return false;
  }
  std::string root_;
};

TEST_F(DesktopProcessTest, AnswersCommandsOnlyWithItsToken) {
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }));
  EXPECT_EQ(app.invoke("game_add"), R"(400 {"error":"Command game_add not found"})");
  // A command that reads a managed state of the running application.
  EXPECT_EQ(app.invoke("timer_precision", R"({"request":{"action":"snapshot"}})"),
            R"(200 {"current_ms":15.625,"max_ms":15.625,"min_ms":0.5,"throttle_keepalive_applied":true})");
  auto no_token = app.client().Post("/__bridge/invoke/startup_recovery_status", "{}", "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
  auto foreign = app.client().Post("/__bridge/invoke/startup_recovery_status",
                                   {{"X-Kova-Token", "0"}, {"Origin", "http://evil.example"}}, "{}",
                                   "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

TEST_F(DesktopProcessTest, ASecondStartHandsOverAndLeavesOneProcess) {
  DesktopProcess first(root_);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] { return first.window_visible(); }));
  testing::ModeRunner runner(root_);

  first.hide_window();
  ASSERT_TRUE(eventually([&] { return !first.window_visible(); }));
  const auto hidden_start = runner.run({"--autostart-hidden"}, {}, std::chrono::seconds(20));
  EXPECT_EQ(hidden_start.exit_code, 0);
  EXPECT_FALSE(hidden_start.killed_at_time_limit);
  usleep(200'000);
  EXPECT_FALSE(first.window_visible());  // a logon start leaves the running window alone

  const auto second = runner.run({}, {}, std::chrono::seconds(20));
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_FALSE(second.killed_at_time_limit);
  EXPECT_TRUE(eventually([&] { return first.window_visible(); }));
  EXPECT_TRUE(first.alive());
}

TEST_F(DesktopProcessTest, TheTrayIsReportedOnStandardErrorAfterMigratingAnOlderAutostartEntry) {
  {
    // The machine as an older version left it: its Run value "Brumel".
    auto host = platform::sim::SimHost::open({.root = root_});
    ASSERT_TRUE(host);
    auto& registry = (*host)->platform().registry;
    auto key = registry.create_key(platform::RegistryRoot::CurrentUser,
                                   "Software\\Microsoft\\Windows\\CurrentVersion\\Run", platform::reg::kAllAccess);
    ASSERT_TRUE(key);
    ASSERT_TRUE(registry.set_value(*key, "Brumel", platform::reg_sz("C:\\Old\\brumel.exe")));
  }
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(app.stderr_shows("kova: 托盘 brumel-tray 已创建, 提示: Kova · 常驻监测中, 菜单: [tray-open 打开 Kova] "
                               "[tray-autostart 开机自启 ✓] [tray-quit 退出]\n"));
  const auto machine = testing::read_machine(root_);
  EXPECT_TRUE(std::any_of(machine.scheduled_tasks.begin(), machine.scheduled_tasks.end(),
                          [](const auto& t) { return t.name == "Kova Autostart"; }));
  const std::string run_key = "software\\microsoft\\windows\\currentversion\\run";
  for (const auto& key : machine.registry)
    if (text::ascii_lower(key.path) == run_key)
      for (const auto& value : key.values) EXPECT_NE(value.name, "Brumel");
}

}  // namespace
}  // namespace kova
