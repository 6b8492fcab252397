#include "app/tray.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "app/autostart.h"
#include "app/startup_log.h"
#include "core/text.h"
#include "platform/sim/services/sim_task_scheduler.h"
#include "support/shell_fixture.h"

namespace kova::app {
namespace {

using platform::TrayButtonState;
using platform::TrayIconEvent;
using platform::TrayMouseButton;

class TrayTest : public testing::ShellFixture {
 protected:
  void build(bool autostart_on = false) {
    ASSERT_TRUE(build_tray(*core_, *services_, autostart_on));
  }
  platform::sim::SimTrayIconState tray() { return *host().tray().icon(kTrayId); }
  std::optional<bool> autostart_mark() { return tray().menu.at(1).checked; }
  void click(const std::string& item) {
    ASSERT_TRUE(host().tray().choose_menu_item(kTrayId, item));
  }
  // The tags of the start-up log's lines, in order.
  std::vector<std::string> startup_tags() {
    std::stringstream in(testing::read_host_file(host().temp_folder() + "/" + kStartupLogName));
    std::vector<std::string> tags;
    for (std::string line; std::getline(in, line);) tags.push_back(line.substr(line.rfind(' ') + 1));
    return tags;
  }
  // The shell is not there yet: the next `times` adds are refused.
  void refuse_adds(int times) {
    for (int i = 0; i < times; ++i) faults().fail_next("Shell_NotifyIconW", platform::win32::kTimeout);
  }
};

TEST_F(TrayTest, BuildsThreeEntriesAndTheMonitoringTooltip) {
  build(true);
  const auto t = tray();
  ASSERT_EQ(t.menu.size(), 3u);
  EXPECT_EQ(t.menu[0].id, "tray-open");
  EXPECT_EQ(t.menu[0].text, "打开 Kova");
  EXPECT_FALSE(t.menu[0].checked.has_value());
  EXPECT_EQ(t.menu[1].id, "tray-autostart");
  EXPECT_EQ(t.menu[1].text, "开机自启");
  EXPECT_EQ(t.menu[1].checked, true);
  EXPECT_EQ(t.menu[2].id, "tray-quit");
  EXPECT_EQ(t.menu[2].text, "退出");
  EXPECT_EQ(t.tooltip, "Kova · 常驻监测中");
  EXPECT_FALSE(t.menu_on_left_click);
}

TEST_F(TrayTest, AFailedBuildIsOneLineAndLaterChangesDoNothing) {
  faults().fail_next("CreatePopupMenu", platform::win32::kNotEnoughMemory);
  build_tray_on_main_thread(*core_, *services_, false);
  ASSERT_EQ(error_lines_.size(), 1u);
  EXPECT_EQ(error_lines_[0], "托盘初始化失败: " + platform::os_error_text(platform::sys_error(
                                                      platform::win32::kNotEnoughMemory)));
  EXPECT_FALSE(host().tray().icon(kTrayId));
  update_tray_status(*core_, platform(), {"A"});
  refresh_tray_icon(*core_, platform());
  EXPECT_FALSE(host().tray().icon(kTrayId));
}

TEST_F(TrayTest, StatusTooltipNamesTheRunningGames) {
  build();
  std::vector<std::string> told;
  host().tray().set_log([&](const std::string& line) { told.push_back(line); });
  struct Case {
    std::vector<std::string> games;
    std::string tooltip;
  };
  const Case cases[] = {{{}, "Kova · 常驻监测中"},
                        {{"A"}, "Kova · 运行中: A"},
                        {{"A", "B"}, "Kova · 运行中: A、B"},
                        {{"A", "A"}, "Kova · 运行中: A、A"},
                        {{"A", "A"}, "Kova · 运行中: A、A"}};
  for (const auto& c : cases) {
    update_tray_status(*core_, platform(), c.games);
    EXPECT_EQ(tray().tooltip, c.tooltip);
  }
  // A status that repeats the tooltip changes nothing on the tray, so nothing is told.
  EXPECT_EQ(told, (std::vector<std::string>{"托盘 brumel-tray 提示: Kova · 运行中: A",
                                            "托盘 brumel-tray 提示: Kova · 运行中: A、B",
                                            "托盘 brumel-tray 提示: Kova · 运行中: A、A"}));
  // The notification area keeps 127 UTF-16 units; a pair is never split.
  update_tray_status(*core_, platform(), {std::string(130, 'x')});
  EXPECT_EQ(text::utf8_to_utf16(tray().tooltip).size(), 127u);
  // The prefix is 12 units: with 113 more and a pair the text fits exactly.
  update_tray_status(*core_, platform(), {std::string(113, 'x') + "😀"});
  EXPECT_EQ(text::utf8_to_utf16(tray().tooltip).size(), 127u);
  update_tray_status(*core_, platform(),
                     {std::string(114, 'x') + "😀"});  // the pair would straddle the cut
  EXPECT_EQ(text::utf8_to_utf16(tray().tooltip).size(), 126u);
}

TEST_F(TrayTest, OnlyALeftButtonReleaseShowsTheWindow) {
  build();
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  const Case cases[] = {
      {{TrayIconEvent::Kind::Click, TrayMouseButton::Left, TrayButtonState::Released}, true},
      {{TrayIconEvent::Kind::Click, TrayMouseButton::Left, TrayButtonState::Pressed}, false},
      {{TrayIconEvent::Kind::Click, TrayMouseButton::Right, TrayButtonState::Released}, false},
      {{TrayIconEvent::Kind::Click, TrayMouseButton::Middle, TrayButtonState::Released}, false},
      {{TrayIconEvent::Kind::DoubleClick, TrayMouseButton::Left, TrayButtonState::Released}, false},
      {{TrayIconEvent::Kind::Move, TrayMouseButton::Left, TrayButtonState::Released}, false},
  };
  for (const auto& c : cases) {
    (void)core_->get_window("main")->hide();
    (void)core_->window_operation("main",
                                  [](platform::shell::WindowState& w) { w.minimized = true; });
    host().tray().icon_event(kTrayId, c.event);
    EXPECT_EQ(main_visible(), c.shows);
    EXPECT_EQ(!core_->window_state("main")->minimized, c.shows);
  }
  click("tray-open");
  EXPECT_TRUE(main_visible());
  EXPECT_TRUE(core_->window_state("main")->focused);
}

TEST_F(TrayTest, AutostartToggleOutcomes) {
  struct Case {
    const char* what;
    bool task_before;
    std::function<void()> arrange;
    std::string tooltip;
    bool mark_after;
  };
  const std::string denied =
      platform::os_error_text(platform::sys_error(platform::win32::kAccessDenied));
  const Case cases[] = {
      {"on", false, [] {}, "Kova · 开机自启已开启", true},
      {"off", true, [] {}, "Kova · 开机自启已关闭", false},
      {"create refused", false, [this] { host().security().set_elevated(false); },
       "Kova · 自启设置失败: 创建最高权限登录任务失败（代码 "
       "0x80070005）。请确认工具已通过管理员权限启动",
       false},
      {"older entry stays", false,
       [this] {
         auto key = platform().registry.create_key(platform::RegistryRoot::CurrentUser, kRunKeyPath,
                                                   platform::reg::kAllAccess);
         (void)platform().registry.set_value(*key, "Brumel", platform::reg_sz("old"));
         faults().fail_next("RegDeleteValueW", platform::win32::kAccessDenied, 1);
       },
       "Kova · 自启设置失败: 清理旧版 Windows 用户启动项失败: " + denied, true},
      {"unchanged", false,
       [this] {
         // A scheduler that accepts the task but never keeps it.
         host().system_programs().install(
             host().system_programs().system_directory() + "\\schtasks.exe",
             [](const platform::ChildRequest& r) {
               return platform::ChildOutcome{.exit_code = r.args[0] == "/Create" ? 0 : 1};
             });
       },
       "Kova · 自启设置失败: 登录任务创建后未能从任务计划程序回读", false},
  };
  for (const auto& c : cases) {
    TearDown();  // a fresh machine for the next case
    SetUp();
    if (c.task_before)
      machine().mutate([](platform::sim::MachineState& s) {
        s.scheduled_tasks.push_back({.name = kLogonTask});
      });
    c.arrange();
    build(c.task_before);
    click("tray-autostart");
    EXPECT_EQ(tray().tooltip, c.tooltip) << c.what;
    EXPECT_EQ(autostart_mark(), c.mark_after) << c.what;
    EXPECT_EQ(tray().menu.at(1).text, "开机自启") << c.what;
  }
}

TEST_F(TrayTest, AutostartWorkNeverRunsOnTheMainThread) {
  std::vector<bool> on_main;
  auto scheduler = platform::sim::schtasks_program(machine(), platform().files);
  host().system_programs().install(host().system_programs().system_directory() + "\\schtasks.exe",
                                   [&](const platform::ChildRequest& r) {
                                     on_main.push_back(core_->on_main_thread());
                                     return scheduler(r);
                                   });
  build();
  hold_blocking_ = true;
  click("tray-autostart");
  EXPECT_TRUE(on_main.empty());
  ASSERT_EQ(held_blocking_.size(), 1u);
  std::thread worker(held_blocking_[0]);
  worker.join();
  EXPECT_EQ(tray().tooltip, "Kova · 常驻监测中");  // the result waits for the main thread
  core_->run_pending();
  EXPECT_EQ(tray().tooltip, "Kova · 开机自启已开启");
  EXPECT_EQ(autostart_mark(), true);
  ASSERT_FALSE(on_main.empty());
  EXPECT_EQ(std::count(on_main.begin(), on_main.end(), true), 0);

  // The start's migration and query run on "tray-deferred-init", the build on the main thread.
  TearDown();  // a fresh machine for the next case
  SetUp();
  std::thread init([this] { deferred_tray_init(*core_, *services_); });
  init.join();
  EXPECT_FALSE(host().tray().icon(kTrayId));
  core_->run_pending();
  EXPECT_TRUE(host().tray().icon(kTrayId));
}

TEST_F(TrayTest, QuickTogglesRunInTurnAndEndAsTheLastAsked) {
  struct Case {
    int clicks;
    bool on_after;
  };
  for (const Case c : {Case{2, false}, Case{3, true}}) {
    TearDown();  // a fresh machine for the next case
    SetUp();
    build();
    hold_blocking_ = true;
    held_blocking_.clear();
    for (int i = 0; i < c.clicks; ++i) click("tray-autostart");
    // One job on the pool: the later clicks wait for the toggle before them.
    ASSERT_EQ(held_blocking_.size(), 1u) << c.clicks;
    std::thread worker(held_blocking_[0]);
    worker.join();
    core_->run_pending();
    EXPECT_EQ(query_logon_task(platform(), kLogonTask), c.on_after) << c.clicks;
    EXPECT_EQ(autostart_mark(), c.on_after) << c.clicks;
    EXPECT_EQ(tray().tooltip, std::string("Kova · 开机自启") + (c.on_after ? "已开启" : "已关闭"))
        << c.clicks;
  }

  // On the machine's own blocking pool, two clicks in a row.
  TearDown();
  SetUp();
  services_->run_blocking = nullptr;
  build();
  click("tray-autostart");
  click("tray-autostart");
  // The first toggle turns it on, so "off" shows only once the second has run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tray().tooltip != "Kova · 开机自启已关闭" && std::chrono::steady_clock::now() < deadline) {
    core_->run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(tray().tooltip, "Kova · 开机自启已关闭");
  EXPECT_FALSE(query_logon_task(platform(), kLogonTask));
  EXPECT_EQ(autostart_mark(), false);
}

// A quit while an install holds the gate is kept, not refused: the tray and the page
// say that Kova ends once the install is over, until then, and the exit runs the
// moment it ends.
TEST_F(TrayTest, AQuitDuringAnInstallIsKeptAndCarriedOutWhenItEnds) {
  build();
  auto install = gate_->begin_exclusive_operation(ExclusiveKind::UpdateInstall);
  ASSERT_TRUE(install);
  click("tray-quit");
  core_->run_pending();
  EXPECT_EQ(tray().tooltip, kQuitAfterInstall);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].first, kQuitPendingEvent);
  EXPECT_EQ(events()[0].second, "\"Kova 将在安装结束后退出\"");
  EXPECT_EQ(gate_->state(), GateState::UpdateInstall);
  EXPECT_FALSE(core_->exited());
  // The monitor's next news does not replace what the tray says until the quit is done.
  update_tray_status(*core_, platform(), {"A"});
  core_->run_pending();
  EXPECT_EQ(tray().tooltip, kQuitAfterInstall);

  { OperationGuard ended = std::move(*install); }
  auto code = core_->run(nullptr);  // serves the loop until the kept quit's exit ends it
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// Started at logon before the notification area is ready, the program's first add is
// refused: the icon is kept, its changes meanwhile too, and the shell's broadcast when
// it is ready brings it in, which the start-up log tells.
TEST_F(TrayTest, AnIconTheShellRefusedIsKeptAndGoesInWhenTheShellAnnouncesItself) {
  refuse_adds(1);
  build_tray_on_main_thread(*core_, *services_, false);
  ASSERT_TRUE(host().tray().icon(kTrayId)) << "the refused icon was dropped";
  EXPECT_FALSE(tray().in_notification_area);
  ASSERT_EQ(error_lines_.size(), 1u);
  EXPECT_EQ(error_lines_[0], "托盘图标暂未加入通知区域，稍后重试: " +
                                 platform::os_error_text(platform::sys_error(platform::win32::kTimeout)));
  EXPECT_EQ(startup_tags(), (std::vector<std::string>{kTrayAddRefusedTag}));
  update_tray_status(*core_, platform(), {"A"});

  host().tray().shell_restarted();
  EXPECT_TRUE(tray().in_notification_area);
  EXPECT_EQ(tray().tooltip, "Kova · 运行中: A");
  EXPECT_EQ(startup_tags(), (std::vector<std::string>{kTrayAddRefusedTag, kTrayAddedLateTag}));
  // Once in, a later broadcast adds it again and tells nothing new.
  host().tray().shell_restarted();
  EXPECT_EQ(startup_tags().size(), 2u);

  // An icon the first add took is never offered by the retry.
  TearDown();
  SetUp();
  error_lines_.clear();
  build_tray_on_main_thread(*core_, *services_, false);
  EXPECT_TRUE(tray().in_notification_area);
  EXPECT_TRUE(error_lines_.empty());
  EXPECT_TRUE(startup_tags().empty());
}

TEST_F(TrayTest, ARefusedIconIsOfferedAgainEveryFewSecondsForTheFirstMinutes) {
  struct Case {
    int refusals;  // the build's add included
    bool in_at_end;
    int offers;    // the build's add included
  };
  const Case cases[] = {
      {1, true, 2},                                      // in at the first retry, 5 s on
      {4, true, 5},                                      // in at the fourth, 20 s on
      {kTrayAddRetries + 1, false, kTrayAddRetries + 1}, // never: the retries end
  };
  for (const auto& c : cases) {
    TearDown();  // a fresh machine for the next case
    SetUp();
    refuse_adds(c.refusals);
    ASSERT_TRUE(build_tray(*core_, *services_, false));
    const auto start = clock_.monotonic_ns();
    std::optional<std::uint64_t> went_in_s;
    host().tray().set_log([&](const std::string& line) {
      if (line.ends_with(" 已加入通知区域")) went_in_s = (clock_.monotonic_ns() - start) / 1'000'000'000;
    });
    // The pause passes on the machine's clock; the offers run here, the main thread.
    retry_tray_icon_add(*core_, *services_, [&](std::chrono::nanoseconds d) { clock_.advance(d); });
    SCOPED_TRACE(c.refusals);
    EXPECT_EQ(tray().in_notification_area, c.in_at_end);
    EXPECT_EQ(tray().adds_offered, c.offers);
    if (c.in_at_end) {
      EXPECT_EQ(went_in_s, static_cast<std::uint64_t>(kTrayAddRetryInterval.count() * (c.offers - 1)));
    }
    EXPECT_EQ(startup_tags().size(), c.in_at_end ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kova::app
