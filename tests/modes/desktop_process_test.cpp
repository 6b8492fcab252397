// The desktop process for real: its loopback host, its commands and its single
// instance, driven over HTTP from outside as the browser would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "config/app_context.h"
#include "core/text.h"
#include "platform/shell/instance_claim.h"
#include "platform/shell/single_instance.h"
#include "modes/desktop_process.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProcess;
using testing::KovaProcess;
using testing::eventually;

// The single-instance sockets in a machine's run folder.
std::vector<std::string> instance_sockets(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/run", ec))
    // The machine's outside-control socket lives in the same folder and is not an instance.
    if (entry.path().extension() == ".sock" && entry.path().filename() != "machine-control.sock")
      found.push_back(entry.path().string());
  return found;
}

// A later start's connection that never says anything.
int silent_connection(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

class DesktopProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the single-instance socket's path must fit a Unix socket address.
    root_ = testing::make_scratch_folder("d");
  }
  void TearDown() override {
    if (!HasFailure()) testing::remove_tree(root_);
  }
  std::string root_;
};

TEST_F(DesktopProcessTest, AnswersCommandsOnlyWithItsToken) {
  DesktopProcess app(root_);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }));
  EXPECT_EQ(app.invoke("no_such_command"), R"(400 {"error":"Command no_such_command not found"})");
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

  // The start line's address (what a browser's command line shows) opened the page
  // once; from then on its token opens nothing, and only the page's own one works.
  EXPECT_NE(app.launch_token(), app.token());
  auto again = app.client().Get("/?token=" + app.launch_token());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_TRUE(again->body.starts_with("forbidden: the launch address has been used. Start Kova again"))
      << again->body;
  EXPECT_NE(again->body.find("terminal it was first started from"), std::string::npos) << again->body;
  // An address no start of this desktop gave out (an earlier start's, a mistyped one)
  // points to the same next step.
  auto stale = app.client().Get("/?token=" + std::string(app.token().size(), '0'));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 403);
  EXPECT_TRUE(stale->body.starts_with("forbidden: this address is not the running Kova's")) << stale->body;
  EXPECT_NE(stale->body.find("Start Kova again"), std::string::npos) << stale->body;
  auto as_header = app.client().Post("/__bridge/invoke/startup_recovery_status",
                                     {{"X-Kova-Token", app.launch_token()}}, "{}", "application/json");
  ASSERT_TRUE(as_header);
  EXPECT_EQ(as_header->status, 403);
  auto page = app.client().Get("/?token=" + app.token());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(DesktopProcessTest, ASecondStartHandsOverAndLeavesOneProcess) {
  DesktopProcess first(root_);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] { return first.window_visible(); }));
  testing::ModeRunner runner(root_);

  // Starts that connect and never speak hold no hand-over up, however many there are
  // (more than the desktop holds at once and its socket's queue takes).
  const auto sockets = instance_sockets(root_);
  ASSERT_EQ(sockets.size(), 1u);
  std::vector<int> silent;
  for (int i = 0; i < 140; ++i) silent.push_back(silent_connection(sockets[0]));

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
  for (int fd : silent) close(fd);
}

// A browser that ended at once (it read the page and held no event stream) leaves no
// page open: a second start has the desktop announce a new single-use address on a
// start line of its own, where the first one was.
TEST_F(DesktopProcessTest, ASecondStartOpensThePageAgainWhenTheBrowserEndedAtOnce) {
  DesktopProcess first(root_);
  ASSERT_TRUE(first.started());
  testing::ModeRunner runner(root_);
  const auto second = runner.run({}, {}, std::chrono::seconds(20));
  EXPECT_EQ(second.exit_code, 0);
  const auto tokens = first.start_line_tokens(2);
  ASSERT_EQ(tokens.size(), 2u) << first.stderr_text();
  EXPECT_EQ(tokens[0], first.launch_token());
  EXPECT_NE(tokens[1], tokens[0]);
  EXPECT_NE(tokens[1], first.token()) << "the address carries a token of its own";
  auto page = first.client().Get("/?token=" + tokens[1]);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("content=\"" + first.token() + "\""), std::string::npos);
  EXPECT_EQ(first.client().Get("/?token=" + tokens[1])->status, 403) << "it opens the page once";
}

// Pairs of starts let go at one instant on a fresh machine: every time exactly one
// becomes the desktop and the other hands over to it and ends with 0. Two pairs run
// side by side: the test shares two cores with other suites.
TEST_F(DesktopProcessTest, SimultaneousStartsLeaveExactlyOneDesktop) {
  constexpr int kRounds = 10;
  constexpr int kPairsAtOnce = 2;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> roots;
    std::vector<std::unique_ptr<KovaProcess>> starts;
    testing::StartGate gate;
    for (int pair = 0; pair < kPairsAtOnce; ++pair) {
      roots.push_back(testing::make_scratch_folder("p"));
      for (int twin = 0; twin < 2; ++twin)
        starts.push_back(std::make_unique<KovaProcess>(roots.back(), std::vector<std::string>{}, &gate));
    }
    gate.open();
    for (int pair = 0; pair < kPairsAtOnce; ++pair) {
      SCOPED_TRACE("round " + std::to_string(round) + " pair " + std::to_string(pair));
      KovaProcess& a = *starts[2 * pair];
      KovaProcess& b = *starts[2 * pair + 1];
      const bool a_up = a.wait_for_start_line();
      const bool b_up = b.wait_for_start_line();
      ASSERT_NE(a_up, b_up) << "exactly one desktop\n" << a.stderr_seen() << "\n" << b.stderr_seen();
      KovaProcess& desktop = a_up ? a : b;
      KovaProcess& later = a_up ? b : a;
      EXPECT_EQ(later.wait_for_exit(30s), 0) << later.stderr_seen();
      EXPECT_TRUE(desktop.alive());
      EXPECT_EQ(instance_sockets(roots[pair]).size(), 1u);
    }
    starts.clear();
    for (const auto& root : roots) testing::remove_tree(root);
  }
}

// A stop signal ends the desktop as the tray's quit does: through the safe exit, with
// code 0, the socket given up. A second signal while it ends changes nothing.
TEST_F(DesktopProcessTest, AStopSignalEndsTheDesktopThroughTheSafeExit) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    const std::string root = testing::make_scratch_folder("s");
    DesktopProcess app(root);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(eventually([&] { return app.invoke("startup_recovery_status") == "200 1"; }));
    struct stat run {};
    ASSERT_EQ(::stat((root + "/run").c_str(), &run), 0);
    EXPECT_EQ(run.st_mode & 0777, 0700u) << "the socket folder is private";
    EXPECT_EQ(instance_sockets(root).size(), 1u);

    app.send_signal(signal);
    app.send_signal(signal);
    EXPECT_EQ(app.wait_for_exit(30s), 0) << app.stderr_seen();
    EXPECT_TRUE(instance_sockets(root).empty());
    testing::remove_tree(root);
  }
}

// A Kova that holds the single instance but does not listen hangs: one on its way out
// answers that it is ending until its process ends. The test plays the hanging Kova
// by holding the lock itself. A start waits for it and says so on standard error; let
// go, the start is the desktop. A start whose wait ends first says the running Kova
// does not answer and ends with a non-zero code, nothing started (its bound made
// short here).
TEST_F(DesktopProcessTest, AStartWaitsForAnEndingKovaThenStartsOrSaysItIsStillThere) {
  const std::string run = root_ + "/run";
  ASSERT_TRUE(std::filesystem::create_directories(run));
  ASSERT_EQ(::chmod(run.c_str(), 0700), 0);
  const std::string lock = platform::shell::instance_lock_path(
      platform::shell::instance_socket_path(run, config::kAppIdentifier));
  // A separate open file: its lock conflicts with the start's own, as another process's would.
  const auto hold = [&] {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  };
  {
    const int held = hold();
    KovaProcess late(root_, {}, nullptr, {"KOVA_INSTANCE_END_WAIT_MS=300"});
    EXPECT_EQ(late.wait_for_exit(30s), platform::shell::kInstanceStillEndingExitCode) << late.stderr_text();
    EXPECT_NE(late.stderr_text().find("正在运行的 Kova 没有响应"), std::string::npos) << late.stderr_text();
    EXPECT_NE(late.stderr_text().find("任务管理器中结束 kova.exe"), std::string::npos) << "the next step is said";
    EXPECT_EQ(late.stderr_text().find("kova: http://"), std::string::npos) << "a start line without a desktop";
    ::close(held);
  }
  const int held = hold();
  KovaProcess waiting(root_, {});
  ASSERT_TRUE(waiting.stderr_shows("等待它结束后再启动")) << waiting.stderr_text();
  EXPECT_TRUE(waiting.alive());
  ::close(held);
  EXPECT_TRUE(waiting.wait_for_start_line()) << waiting.stderr_text();
  waiting.send_signal(SIGTERM);
  EXPECT_EQ(waiting.wait_for_exit(30s), 0) << waiting.stderr_text();
}

// The kernel gives a killed desktop's claim up: the next start is the desktop, and
// replaces the socket file the killed one left.
TEST_F(DesktopProcessTest, AKilledDesktopLeavesTheNextStartFirst) {
  {
    DesktopProcess killed(root_);
    ASSERT_TRUE(killed.started());
    killed.send_signal(SIGKILL);
    EXPECT_EQ(killed.wait_for_exit(30s), 128 + SIGKILL);
  }
  ASSERT_EQ(instance_sockets(root_).size(), 1u) << "left behind";
  DesktopProcess next(root_);
  EXPECT_TRUE(next.started()) << next.stderr_seen();
  EXPECT_TRUE(next.alive());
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
  for (const auto& key : machine.registry) {
    if (text::ascii_lower(key.path) != run_key) continue;
    for (const auto& value : key.values) EXPECT_NE(value.name, "Brumel");
  }
}

}  // namespace
}  // namespace kova
