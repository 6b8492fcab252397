// The desktop start on the simulated machine, driven through the shell's core.
#include "app/desktop_start.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "app/entry_point.h"
#include "app/startup_log.h"
#include "platform/shell/core_shell.h"
#include "support/recording_reply.h"
#include "support/sim_test.h"

namespace kova::app {
namespace {

using platform::shell::CoreApp;
using platform::shell::CoreBuilder;
using platform::shell::ShellCore;
using platform::shell::WindowEventKind;

// A shell that lets the test reach the application it built.
class CapturingShell : public platform::shell::Shell {
 public:
  std::unique_ptr<platform::shell::AppBuilder> create_builder(const std::vector<std::string>& args) override {
    return std::make_unique<Builder>(args, *this);
  }
  std::shared_ptr<ShellCore> wait_for_core() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return core_ != nullptr; });
    return core_;
  }

 private:
  class Builder : public CoreBuilder {
   public:
    Builder(std::vector<std::string> args, CapturingShell& shell) : CoreBuilder(std::move(args)), shell_(shell) {}
    Result<std::unique_ptr<platform::shell::App>> build(platform::shell::AppConfig config) override {
      auto core = make_core(std::move(config));
      {
        std::lock_guard lock(shell_.mutex_);
        shell_.core_ = core;
      }
      shell_.cv_.notify_all();
      return std::unique_ptr<platform::shell::App>(new CoreApp(states_, core));
    }

   private:
    CapturingShell& shell_;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<ShellCore> core_;
};

class DesktopStartTest : public testing::SimTest {
 protected:
  // Starts the desktop process's main thread; returns once the setup hook has run.
  std::shared_ptr<ShellCore> start(std::vector<std::string> args) {
    main_thread_ = std::thread([this, args] { exit_code_ = kova_main(platform(), shell_, args); });
    auto core = shell_.wait_for_core();
    EXPECT_TRUE(core);
    wait_until([&] { return tags().size() >= 16 || core->exited(); });
    return core;
  }
  void stop(ShellCore& core) {
    core.exit(0);
    main_thread_.join();
  }
  void TearDown() override {
    if (main_thread_.joinable()) {
      if (auto core = shell_.wait_for_core()) core->exit(0);
      main_thread_.join();
    }
    SimTest::TearDown();
  }
  template <class F>
  void wait_until(F done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<std::string> tags() {
    std::vector<std::string> out;
    std::stringstream in(testing::read_host_file(host().temp_folder() + "/" + kStartupLogName));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(line.rfind(' ') + 1));
    return out;
  }
  testing::RecordingReply::Answer invoke(ShellCore& core, const std::string& name) {
    auto reply = std::make_shared<testing::RecordingReply>();
    core.deliver_command(testing::json_call(name, "{}", reply));
    return reply->wait().value_or(testing::RecordingReply::Answer{false, "no answer"});
  }

  CapturingShell shell_;
  std::thread main_thread_;
  int exit_code_ = -1;
};

TEST_F(DesktopStartTest, CheckpointsComeInTheirFixedOrder) {
  auto core = start({"kova"});
  EXPECT_EQ(tags(), (std::vector<std::string>{
                        "main_enter", "run_enter", "builder_created", "single_instance_registered",
                        "autostart_registered", "dialog_registered", "fs_registered", "opener_registered",
                        "manage_registered", "setup_registered", "window_event_registered", "builder_ready",
                        "setup_enter", "context_menu_disabled", "native_window_icon_applied",
                        "window_show_requested"}));
  EXPECT_TRUE(core->window_state("main")->visible);
  EXPECT_TRUE(core->window_state("main")->focused);
  EXPECT_FALSE(core->window_state("main")->default_context_menus);
  stop(*core);
  EXPECT_EQ(exit_code_, 0);
}

TEST_F(DesktopStartTest, AHiddenStartLeavesTheWindowHiddenButStillLogsTheShowStep) {
  auto core = start({"kova", "--autostart-hidden"});
  EXPECT_EQ(tags().back(), "window_show_requested");
  EXPECT_FALSE(core->window_state("main")->visible);
  stop(*core);
}

TEST_F(DesktopStartTest, ClosingHidesTheWindowAndTheApplicationGoesOn) {
  auto core = start({"kova"});
  core->deliver_window_event("main", WindowEventKind::CloseRequested);
  wait_until([&] { return !core->window_state("main")->visible; });
  ASSERT_TRUE(core->window_state("main"));
  EXPECT_FALSE(core->window_state("main")->visible);
  EXPECT_FALSE(core->exited());
  // Commands are still served (the recovery finishes in its own time).
  EXPECT_TRUE(invoke(*core, "startup_recovery_status").ok);
  stop(*core);
}

TEST_F(DesktopStartTest, ASecondLaunchShowsTheWindowUnlessItIsAHiddenLogonStart) {
  auto core = start({"kova"});
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };
  const Case cases[] = {{{"kova", "--autostart-hidden"}, false},
                        {{"kova", "x", "--autostart-hidden"}, false},
                        {{"kova", "--autostart-hiddenx"}, true},
                        {{"kova", "--AUTOSTART-HIDDEN"}, true},
                        {{}, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(core->window_operation("main", [](auto& w) { w.visible = false; }));
    core->deliver_second_instance(c.args, "/");
    // A marker closure posted after the hand-over tells when it has been handled.
    std::atomic<bool> handled = false;
    ASSERT_TRUE(core->run_on_main_thread([&] { handled = true; }));
    wait_until([&] { return handled.load(); });
    EXPECT_EQ(core->window_state("main")->visible, c.shown) << ::testing::PrintToString(c.args);
  }
  stop(*core);
}

TEST_F(DesktopStartTest, CommandsOfTheShell) {
  auto core = start({"kova"});
  wait_until([&] { return invoke(*core, "startup_recovery_status").json == "1"; });
  EXPECT_EQ(invoke(*core, "startup_recovery_status").json, "1");
  const auto retired = invoke(*core, "hardware_tuning_open_intel_xtu_install");
  EXPECT_FALSE(retired.ok);
  EXPECT_EQ(retired.json, "\"硬件调优实验已暂停并从正式版隔离；仅保留历史恢复能力\"");
  EXPECT_EQ(invoke(*core, "no_such_command").json, "\"Command no_such_command not found\"");
  stop(*core);
}

}  // namespace
}  // namespace kova::app
