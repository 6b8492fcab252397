// The desktop start on the simulated machine, driven through the shell's core.
#include "app/desktop_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "app/entry_point.h"
#include "app/operation_gate.h"
#include "app/startup_log.h"
#include "games/background/background_snapshot.h"
#include "games/resident/resident_state.h"
#include "games/resident/runtime_governor.h"
#include "ipc/audio_state.h"
#include "platform/shell/core_shell.h"
#include "update/live_player_state.h"
#include "support/recording_reply.h"
#include "support/running_child.h"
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
  // Whether `done()` came true within the bound, as its last look found it.
  template <class F>
  bool wait_until(F done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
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

// The desktop's end is every child run's stop: once it has ended, a run starts
// nothing, a tied child's as a kill, an untied one's (a system program) as left to
// finish, and none is waited for.
TEST_F(DesktopStartTest, TheDesktopsEndEndsEveryChildRun) {
  auto core = start({"kova"});
  stop(*core);
  const auto runs_before = host().system_programs().runs().size();
  platform::ChildRequest system_program;
  system_program.program = platform().system_programs.system_directory() + "\\powercfg.exe";
  auto untied = platform().system_programs.run(system_program);
  ASSERT_TRUE(untied);
  EXPECT_TRUE(untied->left_running_at_stop);
  EXPECT_EQ(host().system_programs().runs().size(), runs_before) << "nothing started";
  platform::ChildRequest own_child;
  own_child.program = "/bin/true";
  own_child.tied_to_starter = true;
  auto tied = platform().children.run(own_child);
  ASSERT_TRUE(tied);
  EXPECT_TRUE(tied->killed_at_stop);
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

// The end of the user's session asks whether the safe exit has work that must finish:
// an idle desktop has none (the sign-out is not held up); each kind of work the exit
// restores, stops or waits for holds it up while it lasts, and only then.
TEST_F(DesktopStartTest, TheSessionsEndIsHeldUpOnlyWhileTheSafeExitHasWork) {
  auto core = start({"kova"});
  auto gate = core->state<OperationGate>();
  auto resident = core->state<games::resident::ResidentState>();
  auto audio = core->state<ipc::AudioState>();
  auto live_player = core->state<update::LivePlayerState>();
  ASSERT_TRUE(gate && resident && audio && live_player);
  // The governor ticks on: the desktop's own loops sleep on the test's clock, and each
  // sleep moves it. While a tick reads a state the query may find its lock held, which
  // counts as work, so each "no work" is waited for; one that never comes fails.
  wait_until([&] { return resident->status().monitoring; });
  ASSERT_TRUE(resident->status().monitoring);
  EXPECT_TRUE(wait_until([&] { return !core->has_unfinished_work(); }))
      << "an idle desktop holds the end of the session up";
  const games::resident::ResidentStatus idle_status = resident->status();

  std::optional<OperationGuard> guard;
  std::optional<ipc::OfflineGateGuard> offline_job;
  const std::string snapshot =
      games::background::background_snapshot_path(platform().environment, {.creation_time = 5, .pid = 4242});
  struct Kind {
    const char* name;
    std::function<void()> begin, end;
    // A status the governor's ticks publish: the test stands in for a tick.
    bool tick_status = false;
  };
  const Kind kinds[] = {
      {"a component install through the gate",
       [&] { guard.emplace(*gate->begin_exclusive_operation(ExclusiveKind::ComponentInstall)); },
       [&] { release_operation_guard(std::move(*guard)); guard.reset(); }},
      {"an update install through the gate",
       [&] { guard.emplace(*gate->begin_exclusive_operation(ExclusiveKind::UpdateInstall)); },
       [&] { guard.reset(); }},
      {"a safe exit left incomplete",
       [&] {
         auto exit = gate->begin_exclusive_operation(ExclusiveKind::Exit);
         mark_exit_restore_failed(*exit);
       },
       [&] { release_operation_guard(*gate->begin_exclusive_operation(ExclusiveKind::UpdateInstall)); }},
      {"a library game under the runtime policies",
       [&] {
         auto running = idle_status;
         running.running_games.push_back({.id = "game", .name = "Game", .process_name = "game.exe", .pid = 900});
         resident->replace_status(std::move(running));
       },
       [&] { resident->replace_status(idle_status); }, true},
      {"an ended game's policies not yet released",
       [&] {
         auto unreleased = idle_status;
         unreleased.release_error = "PID 900: 拒绝访问";
         resident->replace_status(std::move(unreleased));
       },
       [&] { resident->replace_status(idle_status); }, true},
      {"an isolated background process",
       [&] {
         testing::write_host_file(snapshot, R"({"pid":4242,"creation_time":5,"process_name":"helper.exe",)"
                                            R"("original_cpu_set_ids":[],"applied_cpu_set_ids":[256],"saved_at":1})");
       },
       [&] { std::filesystem::remove(testing::host_file_under(root_, snapshot)); }},
      {"an offline audio job", [&] { offline_job.emplace(*ipc::enter_offline_gate(*audio)); },
       [&] { offline_job.reset(); }},
      {"the component host",
       [&] {
         update::LockedHost(*live_player).slot() = update::LivePlayerHost{std::make_unique<kova::testing::RunningChild>(), nullptr};
       },
       [&] { update::LockedHost(*live_player).slot().reset(); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    if (kind.tick_status) {
      // Holding the governor's lock keeps later ticks from replacing the status; the
      // one under way may still replace it once, so it is put in again until it holds.
      games::resident::GovernorGuard no_tick(resident->governor()->lock);
      EXPECT_TRUE(wait_until([&] {
        kind.begin();
        return core->has_unfinished_work();
      }));
      kind.end();
    } else {
      kind.begin();
      EXPECT_TRUE(core->has_unfinished_work());
      kind.end();
    }
    EXPECT_TRUE(wait_until([&] { return !core->has_unfinished_work(); }));
  }
  stop(*core);
}

}  // namespace
}  // namespace kova::app
