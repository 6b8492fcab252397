#include "app/safe_exit.h"

#include <gtest/gtest.h>

#include "app/tray.h"
#include "support/shell_fixture.h"

namespace kova::app {
namespace {

class SafeExitTest : public testing::ShellFixture {
 protected:
  // Steps that record their calls and fail with the texts given.
  ExitSteps recording(std::map<std::string, std::string> failing) {
    ExitSteps s;
    auto step = [this, failing](const char* name) {
      return [this, failing, name]() -> Result<void> {
        calls_.push_back(name);
        if (auto it = failing.find(name); it != failing.end()) return fail(it->second);
        return {};
      };
    };
    auto mark = [this](const char* name) { return [this, name] { calls_.push_back(name); }; };
    s.recover_runtime_policies = step("runtime");
    s.raise_background_stop = mark("stop-flag");
    s.wait_for_background_lock = mark("lock");
    s.restore_all_background_isolation = step("background");
    s.stop_audio = step("audio");
    s.stop_live_player_host = step("host");
    s.release_timer = step("timer");
    s.release_session_on_exit = mark("session");
    s.lower_exit_restore_mark = mark("lower-exit");
    s.lower_background_stop = mark("lower-stop");
    s.lower_host_stopping = mark("lower-host");
    s.lower_audio_exiting = mark("lower-audio");
    return s;
  }
  std::vector<std::string> calls_;
};

TEST_F(SafeExitTest, RestoreOrderAndFailureMessages) {
  struct Case {
    std::map<std::string, std::string> failing;
    std::optional<std::string> message;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> all{"runtime", "stop-flag", "lock", "background", "audio", "host"};
  const Case cases[] = {
      {{}, std::nullopt, all},
      {{{"runtime", "A"}, {"background", "B"}},
       "游戏运行策略恢复失败: A; 后台调优恢复失败: B",
       {"runtime", "stop-flag", "lock", "background"}},
      {{{"runtime", "A"}},
       "游戏运行策略恢复失败: A",
       {"runtime", "stop-flag", "lock", "background"}},
      {{{"background", "B"}},
       "后台调优恢复失败: B",
       {"runtime", "stop-flag", "lock", "background"}},
      {{{"audio", "音频模块正在退出"}},
       "音频模块正在退出",
       {"runtime", "stop-flag", "lock", "background", "audio"}},
      {{{"host", "正在等待组件退出"}}, "正在等待组件退出", all},
  };
  for (const auto& c : cases) {
    calls_.clear();
    auto result = restore_on_exit(recording(c.failing));
    EXPECT_EQ(result.has_value(), !c.message);
    if (c.message) {
      EXPECT_EQ(result.error().message, *c.message);
    }
    EXPECT_EQ(calls_, c.calls);
  }
  calls_.clear();
  clear_exit_flags(recording({}));
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"lower-exit", "lower-stop", "lower-host", "lower-audio"}));
}

// From the tray's quit item: a failing restore leaves the application up and says so
// everywhere; a retry that restores ends the event loop with code 0.
TEST_F(SafeExitTest, FailedExitIsReportedAndASuccessfulRetryEndsTheProcess) {
  ASSERT_TRUE(build_tray(*core_, *services_, false));
  services_->exit_steps = recording({{"background", "进程已退出"}});
  ASSERT_TRUE(host().tray().choose_menu_item(kTrayId, "tray-quit"));
  ASSERT_TRUE(wait_for_events(1));  // the exit thread emits; its window and tray work waits for us
  core_->run_pending();
  EXPECT_EQ(events()[0].first, "background-restore-error");
  EXPECT_EQ(events()[0].second, "\"后台调优恢复失败: 进程已退出\"");
  EXPECT_EQ(host().tray().icon(kTrayId)->tooltip, "Kova · 安全退出未完成");
  EXPECT_TRUE(main_visible());
  EXPECT_EQ(gate_->state(), GateState::ExitRestoreIncomplete);
  EXPECT_FALSE(core_->exited());

  // The monitoring status does not come back while the exit mark is raised; a new
  // status from the governor would still replace the text, so none is sent here.
  calls_.clear();
  services_->exit_steps = recording({});
  ASSERT_TRUE(host().tray().choose_menu_item(kTrayId, "tray-quit"));
  auto code = core_->run(nullptr);  // serves the loop until the exit thread asks it to end
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"runtime", "stop-flag", "lock", "background", "audio",
                                              "host", "timer", "session"}));
  // The gate stays in its exit state until the process ends.
  EXPECT_EQ(gate_->state(), GateState::Exit);
  auto install = gate_->begin_exclusive_operation(ExclusiveKind::UpdateInstall);
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().message, kGateBusy);
}

// A quit request from the system (a stop signal) takes the tray's path: a failed
// restore keeps the application up and says so; a repeat while an exit runs does
// nothing at all; a later request retries and ends the loop with 0.
TEST_F(SafeExitTest, AQuitRequestRunsTheSafeExitAndARepeatWhileItRunsDoesNothing) {
  ASSERT_TRUE(build_tray(*core_, *services_, false));
  services_->exit_steps = recording({{"runtime", "进程已退出"}});
  on_quit_requested(*core_, *services_);
  ASSERT_TRUE(wait_for_events(1));
  core_->run_pending();
  EXPECT_EQ(events()[0].second, "\"游戏运行策略恢复失败: 进程已退出\"");
  EXPECT_EQ(host().tray().icon(kTrayId)->tooltip, "Kova · 安全退出未完成");
  EXPECT_TRUE(main_visible());
  EXPECT_EQ(gate_->state(), GateState::ExitRestoreIncomplete);

  ASSERT_TRUE(core_->get_window("main")->hide());
  // On its way out: an exit restoring, or an update handing over to its installer.
  for (const bool installer : {false, true}) {
    auto leaving = gate_->begin_exclusive_operation(installer ? ExclusiveKind::UpdateInstall
                                                              : ExclusiveKind::Exit);
    ASSERT_TRUE(leaving);
    if (installer) mark_installer_launching(*leaving);
    on_quit_requested(*core_, *services_);
    EXPECT_EQ(events().size(), 1u) << "nothing told to the page";
    EXPECT_FALSE(main_visible());
  }
  EXPECT_EQ(gate_->state(), GateState::ExitRestoreIncomplete);

  calls_.clear();
  services_->exit_steps = recording({});
  on_quit_requested(*core_, *services_);
  auto code = core_->run(nullptr);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"runtime", "stop-flag", "lock", "background", "audio",
                                              "host", "timer", "session"}));
}

// The session's end waits for no installer's run: the operation is told to stop at
// once, nothing says Kova ends later, and the safe exit follows the operation's end.
TEST_F(SafeExitTest, TheSessionsEndStopsTheWaitForAnInstallerAndExits) {
  ASSERT_TRUE(build_tray(*core_, *services_, false));
  services_->exit_steps = recording({});
  auto install = gate_->begin_exclusive_operation(ExclusiveKind::ComponentInstall);
  ASSERT_TRUE(install);
  ASSERT_TRUE(install->keep_quit_until_end()) << "the installer's run";
  on_quit_requested(*core_, *services_, platform::shell::QuitCause::session_end);
  core_->run_pending();
  EXPECT_TRUE(install->quit_token().stop_requested());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(calls_.empty()) << "restored while the operation ran";
  { OperationGuard ended = std::move(*install); }
  auto code = core_->run(nullptr);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(calls_.front(), "runtime");
}

TEST_F(SafeExitTest, ASecondQuitWhileTheExitRestoresIsRefused) {
  ASSERT_TRUE(build_tray(*core_, *services_, false));
  auto running = gate_->begin_exclusive_operation(ExclusiveKind::Exit);
  ASSERT_TRUE(running);
  ASSERT_TRUE(host().tray().choose_menu_item(kTrayId, "tray-quit"));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].second, "\"已有退出或安装操作正在进行，请等待当前操作完成。\"");
  EXPECT_TRUE(main_visible());
}

}  // namespace
}  // namespace kova::app
