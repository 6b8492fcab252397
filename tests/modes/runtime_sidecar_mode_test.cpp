// "--runtime-sidecar" on the built executable: the sidecar is a child of this test
// process, which meets it over the machine's pipe as the desktop would.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "games/sidecar/sidecar_pipe.h"
#include "modes/desktop_process.h"
#include "platform/posix/clock.h"
#include "platform/posix/pipes.h"
#include "platform/posix/socket_address.h"
#include "support/child_end.h"
#include "support/mode_runner.h"
#include "support/sim_test.h"

namespace kova {
namespace {

namespace sidecar = games::sidecar;
using testing::KovaProcess;

constexpr auto kProcessBound = std::chrono::seconds(60);

class SidecarModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = testing::make_scratch_folder(std::string("sidecar.") + info->name());
    runner_ = std::make_unique<testing::ModeRunner>(root_);
    pipes_ = std::make_unique<platform::posix::PosixPipes>(root_ + "/run");
  }
  void TearDown() override {
    on_machine_.reset();
    if (!HasFailure()) testing::remove_tree(root_);
  }
  std::string pipe_path() const { return root_ + "/run/pipes/Brumel-Runtime-v1"; }
  // The sidecar holds its mutex and listens once its socket is there. It serves only
  // its parent, a process of its machine: this test joins the machine first.
  std::unique_ptr<KovaProcess> start_sidecar(std::vector<std::string> args = {}) {
    if (!on_machine_) {
      auto host = platform::sim::SimHost::open({.root = root_});
      EXPECT_TRUE(host);
      if (host) {
        on_machine_ = std::move(*host);
        (void)on_machine_->machine().self_pid();
      }
    }
    args.insert(args.begin(), "--runtime-sidecar");
    auto process = std::make_unique<KovaProcess>(root_, args);
    const auto give_up = std::chrono::steady_clock::now() + kProcessBound;
    while (!std::filesystem::exists(pipe_path()) && process->alive() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(pipe_path()));
    return process;
  }
  std::unique_ptr<sidecar::SidecarClient> connect(const KovaProcess& process) {
    auto client = sidecar::connect_sidecar_pipe(*pipes_, clock_, static_cast<std::uint32_t>(process.pid()));
    EXPECT_TRUE(client) << sidecar::format_runtime_ipc_error(client.error());
    return client ? std::move(*client) : nullptr;
  }
  // The one report of a measuring sidecar, and its exit code.
  std::pair<std::string, std::optional<int>> report_of(std::vector<std::string> args) {
    auto process = start_sidecar(std::move(args));
    auto client = connect(*process);
    if (!client) return {"", std::nullopt};
    auto report = sidecar::receive_sidecar_report(*client);
    client.reset();
    return {report ? *report : sidecar::format_runtime_ipc_error(report.error()), process->wait_for_exit(kProcessBound)};
  }

  std::string root_;
  std::unique_ptr<testing::ModeRunner> runner_;
  std::unique_ptr<platform::posix::PosixPipes> pipes_;
  platform::posix::RealClock clock_;
  std::unique_ptr<platform::sim::SimHost> on_machine_;
};

TEST_F(SidecarModeTest, IdleSidecarAnswersKeepAlivesAndEndsWithThePipe) {
  auto process = start_sidecar();
  auto client = connect(*process);
  ASSERT_TRUE(client);
  ASSERT_TRUE(sidecar::write_pipe_all(*pipes_, client->pipe_, sidecar::build_frame(sidecar::FrameKind::KeepAlive, 2, "")));
  auto answer = sidecar::read_pipe_message(*pipes_, client->pipe_, std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  auto frame = sidecar::check_frame_layout(*answer);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, sidecar::FrameKind::KeepAlive);
  EXPECT_EQ(frame->sequence, 2u);
  EXPECT_EQ(frame->payload, "");
  client.reset();
  EXPECT_EQ(process->wait_for_exit(kProcessBound), 1);
  EXPECT_EQ(process->stderr_text(), "Runtime sidecar failed: Endpoint(Security(PipeIo(109)))\n");
}

TEST_F(SidecarModeTest, ASecondSidecarExitsAtOnceAndTheFirstServesOn) {
  auto first = start_sidecar();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--runtime-sidecar"},
        // The sidecar switch wins wherever it stands; the other mode writes nothing.
        std::vector<std::string>{"--hardware-session-replay", "--runtime-sidecar", root_ + "/out.json"}}) {
    const auto second = runner_->run(args);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.stderr_data, "Runtime sidecar failed: Endpoint(AlreadyRunning)\n");
    EXPECT_EQ(second.stdout_data, "");
  }
  EXPECT_FALSE(testing::host_file_exists(root_ + "/out.json"));
  EXPECT_TRUE(connect(*first));
}

// Another process of this user opens the pipe first: it is disconnected before it
// gets a frame, and the process that started the sidecar still connects. The stranger
// is no process of the machine, so no id of the machine is taken for it.
TEST_F(SidecarModeTest, AClientThatIsNotTheParentIsRefused) {
  auto process = start_sidecar();
  auto address = platform::posix::socket_address(pipe_path());
  ASSERT_TRUE(address);
  const std::string hello = sidecar::build_frame(sidecar::FrameKind::Hello, 1, std::string(1, '\x01'));
  const pid_t stranger = fork();
  if (stranger == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&(*address)->un), sizeof(sockaddr_un)) != 0) _exit(3);
    (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    char buffer[64];
    // 0: the sidecar hung up without a word.
    _exit(::recv(fd, buffer, sizeof buffer, 0) <= 0 ? 0 : 1);
  }
  const kova::testing::ChildEnd end = kova::testing::await_child(stranger, std::chrono::seconds(30));
  ASSERT_TRUE(end.in_time) << "the sidecar did not hang up on the stranger within 30 s";
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  EXPECT_TRUE(connect(*process));
}

TEST_F(SidecarModeTest, MeasurementSwitchesAndTheirResultObject) {
  constexpr const char* kInvalid = R"({"error":"Runtime 侧车参数无效","ok":false})";
  // Accepted switches reach the measurement: a sample and a long-frame diagnostic
  // both look for the game first.
  constexpr const char* kSampled = R"({"error":"游戏库中不存在该游戏","ok":false})";
  const std::string kind = "--runtime-sidecar-kind", game = "--runtime-sidecar-game",
                    duration = "--runtime-sidecar-duration";
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  const std::vector<Case> cases{
      {{kind, "sample", game, "g", duration, "+10"}, kSampled},
      {{kind, "diagnostic", game, "g", duration, "30"}, kSampled},
      {{kind, "sample", game, "g", duration, "4"}, R"({"error":"采样时长必须在 5–30 秒之间","ok":false})"},
      {{kind, "sample", game, "g", duration, "256"}, kInvalid},
      {{kind, "sample", game, "g", duration, "-1"}, kInvalid},
      {{kind, "sample", game, "g", duration, ""}, kInvalid},
      {{kind, "sample", game, "g", duration, "ten"}, kInvalid},
      {{kind, "Sample", game, "g", duration, "10"}, kInvalid},
      {{kind, "sample", duration, "10"}, kInvalid},
      {{kind, "sample", game, "g", duration, "10", kind, "Sample"}, kSampled},
      {{game, "g", duration, "10", kind, "Sample", kind, "sample"}, kInvalid},
  };
  for (const auto& c : cases) {
    const auto [report, exit_code] = report_of(c.args);
    EXPECT_EQ(report, c.report) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(exit_code, 0) << c.args[1] << " " << c.args.back();
  }
}

TEST_F(SidecarModeTest, AKindSwitchInLastPositionMeansIdle) {
  auto process = start_sidecar({"--runtime-sidecar-game", "g", "--runtime-sidecar-kind"});
  auto client = connect(*process);
  ASSERT_TRUE(client);
  ASSERT_TRUE(sidecar::write_pipe_all(*pipes_, client->pipe_, sidecar::build_frame(sidecar::FrameKind::KeepAlive, 2, "")));
  auto answer = sidecar::read_pipe_message(*pipes_, client->pipe_, std::chrono::seconds(30));
  ASSERT_TRUE(answer);
  EXPECT_EQ(sidecar::check_frame_layout(*answer).value().kind, sidecar::FrameKind::KeepAlive);
}

// A program of the machine that starts the sidecar names it by the id its start gave
// back: the machine lists the child under that id, as its child, and the pipe's server
// end is the same process.
TEST_F(SidecarModeTest, AStartedSidecarRunsUnderTheIdItsStarterWasGiven) {
  auto starter = platform::sim::SimHost::open({.root = root_});
  ASSERT_TRUE(starter);
  platform::Platform& p = (*starter)->platform();
  auto child = p.children.start({.program = KOVA_EXECUTABLE, .args = {"--runtime-sidecar"}}, 0);
  ASSERT_TRUE(child);
  const std::uint32_t pid = (*child)->pid();
  // A sanitized child on a loaded machine can take longer to open its pipe than a
  // client's open attempts last.
  const auto give_up = std::chrono::steady_clock::now() + kProcessBound;
  while (!std::filesystem::exists(pipe_path()) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto client = sidecar::connect_sidecar_pipe(p.pipes, p.clock, pid);
  ASSERT_TRUE(client) << sidecar::format_runtime_ipc_error(client.error());
  const auto listed = (*starter)->machine().state().processes;
  const auto entry = std::find_if(listed.begin(), listed.end(), [&](const auto& e) { return e.pid == pid; });
  ASSERT_NE(entry, listed.end());
  EXPECT_TRUE(entry->host_process);
  EXPECT_EQ(entry->parent_pid, p.processes.current_process_id());
  client->reset();
  EXPECT_TRUE((*child)->wait(std::chrono::minutes(1)));
}

TEST_F(SidecarModeTest, TheDesktopStartsReportsAndStopsItsSidecar) {
  // The client gives a starting sidecar a few paced open attempts; on patient time they
  // last long enough for a sanitized child on a loaded machine.
  testing::DesktopProcess app(root_, {}, {"KOVA_SIM_CLOCK=patient"});
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.invoke("runtime_sidecar_status"), "200 false");
  const std::string started = app.invoke("runtime_sidecar_start");
  EXPECT_EQ(started, "200 true") << app.stderr_text();
  EXPECT_EQ(app.invoke("runtime_sidecar_start"), "200 false");
  EXPECT_EQ(app.invoke("runtime_sidecar_status"), "200 true");
  EXPECT_EQ(app.invoke("runtime_sidecar_stop"), "200 true");
  EXPECT_EQ(app.invoke("runtime_sidecar_status"), "200 false");
  EXPECT_EQ(app.invoke("runtime_sidecar_stop"), "200 false");
}

}  // namespace
}  // namespace kova
