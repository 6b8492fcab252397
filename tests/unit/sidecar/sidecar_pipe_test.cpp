// Both ends of the sidecar pipe in one process, over the machine's real pipes: the
// sidecar end runs on a thread of its own, as the other process would.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>

#include "games/sidecar/sidecar_pipe.h"
#include "platform/posix/socket_address.h"
#include "platform/sim/machine/sim_control.h"
#include "support/child_end.h"
#include "support/sim_test.h"

namespace kova::games::sidecar {
namespace {

class SidecarPipeTest : public testing::SimTest {
 protected:
  void TearDown() override {
    client_.reset();
    server_.reset();
    SimTest::TearDown();
  }
  platform::Pipes& pipes() { return platform().pipes; }
  // Pipes name their ends by the machine's process ids.
  std::uint32_t own_pid() { return platform().processes.current_process_id(); }
  std::unique_ptr<SidecarServer> open_server() {
    auto server = open_sidecar_server(pipes(), platform().security);
    EXPECT_TRUE(server) << (server ? "" : format_runtime_ipc_error(server.error()));
    return server ? std::move(*server) : nullptr;
  }
  // A server and a client of this process that have greeted each other.
  void handshake() {
    server_ = open_server();
    ASSERT_TRUE(server_);
    auto accepted = std::async(std::launch::async, [this] { return accept_sidecar_client(*server_, own_pid()); });
    auto client = connect_sidecar_pipe(pipes(), clock_, own_pid());
    ASSERT_TRUE(client) << format_runtime_ipc_error(client.error());
    client_ = std::move(*client);
    ASSERT_TRUE(accepted.get());
  }
  std::string error_text(const RuntimeIpcError& e) { return format_runtime_ipc_error(e); }

  std::unique_ptr<SidecarServer> server_;
  std::unique_ptr<SidecarClient> client_;
};

TEST_F(SidecarPipeTest, OneSidecarPerUserWhileItsServerLives) {
  auto first = open_server();
  ASSERT_TRUE(first);
  auto second = open_sidecar_server(pipes(), platform().security);
  ASSERT_FALSE(second);
  EXPECT_EQ(error_text(second.error()), "Endpoint(AlreadyRunning)");
  first.reset();
  EXPECT_TRUE(open_server());
}

TEST_F(SidecarPipeTest, APipeNameHeldElsewhereReleasesTheMutexAgain) {
  auto held = pipes().create_pipe_server(kPipeName, "");
  ASSERT_TRUE(held);
  auto refused = open_sidecar_server(pipes(), platform().security);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()), "Endpoint(Security(PipeCreate(5)))");
  auto mutex = create_sidecar_mutex(pipes(), platform().security);
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(mutex->already_existed);
  (void)pipes().close_mutex(mutex->handle);
  (void)pipes().close_pipe(*held);
}

TEST_F(SidecarPipeTest, TheMutexNameCarriesTheUserSid) {
  auto sid = current_user_sid_string(platform().security);
  ASSERT_TRUE(sid);
  EXPECT_TRUE(sid->starts_with("S-1-5-21-")) << *sid;
  const std::string name = sidecar_mutex_name(*sid);
  EXPECT_TRUE(name.starts_with("Global\\Brumel-Runtime-S_1_5_21_")) << name;
  EXPECT_EQ(name.find('-', std::string("Global\\Brumel-Runtime-").size()), std::string::npos);
  EXPECT_EQ(owner_only_sddl(*sid), "D:P(A;;GA;;;" + *sid + ")");
}

TEST_F(SidecarPipeTest, LargestReportArrivesAndOneByteMoreIsNeverWritten) {
  handshake();
  const std::string largest(kMaxPayload, 'r');
  auto received = std::async(std::launch::async, [this] { return receive_sidecar_report(*client_); });
  ASSERT_TRUE(send_sidecar_report(*server_, largest));
  ASSERT_EQ(received.get().value(), largest);

  auto refused = send_sidecar_report(*server_, largest + "!");
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()), "Frame(OversizedPayload)");
  // Nothing reached the pipe: the next report is the next thing the client reads.
  ASSERT_TRUE(send_sidecar_report(*server_, "{}"));
  EXPECT_EQ(receive_sidecar_report(*client_).value(), "{}");
}

TEST_F(SidecarPipeTest, KeepAlivesAreAnsweredUntilTheApplicationCloses) {
  handshake();
  auto served = std::async(std::launch::async, [this] { return serve_sidecar_keepalives(*server_); });
  for (std::uint64_t sequence : {2u, 3u}) {
    ASSERT_TRUE(write_pipe_all(pipes(), client_->pipe_, build_frame(FrameKind::KeepAlive, sequence, "ping")));
    auto answer = read_pipe_message(pipes(), client_->pipe_, std::nullopt);
    ASSERT_TRUE(answer);
    auto frame = check_frame_layout(*answer);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, FrameKind::KeepAlive);
    EXPECT_EQ(frame->sequence, sequence);  // the sidecar's hello was its number 1
    EXPECT_EQ(frame->payload, "");
  }
  client_->close();
  EXPECT_EQ(error_text(served.get()), "Endpoint(Security(PipeIo(109)))");
}

TEST_F(SidecarPipeTest, ARejectedFrameEndsTheIdleLoopWithItsError) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {build_frame(FrameKind::Report, 2, "{}"), "Session(DirectionViolation)"},
      {build_frame(FrameKind::KeepAlive, 1, ""), "Session(SequenceRegression)"},
      {std::string(23, 'x'), "Frame(TooShort)"},
  };
  for (const auto& [frame, text] : cases) {
    handshake();
    auto served = std::async(std::launch::async, [this] { return serve_sidecar_keepalives(*server_); });
    ASSERT_TRUE(write_pipe_all(pipes(), client_->pipe_, frame));
    EXPECT_EQ(error_text(served.get()), text);
    client_.reset();
    server_.reset();
  }
}

TEST_F(SidecarPipeTest, TheClientSeesTheSidecarDieBeforeItsReport) {
  handshake();
  server_.reset();
  auto report = receive_sidecar_report(*client_);
  ASSERT_FALSE(report);
  EXPECT_EQ(error_text(report.error()), "Security(PipeIo(109))");
}

TEST_F(SidecarPipeTest, NoSidecarMeansConnectTimeoutAfterThirtyPausedAttempts) {
  const auto before = clock_.monotonic_ns();
  auto client = connect_sidecar_pipe(pipes(), clock_, own_pid());
  ASSERT_FALSE(client);
  EXPECT_EQ(error_text(client.error()), "ConnectTimeout");
  EXPECT_EQ(clock_.monotonic_ns() - before, 3'000'000'000u);
}

TEST_F(SidecarPipeTest, AServerThatHasEndedIsNotWaitedFor) {
  int asked = 0;
  const auto before = clock_.monotonic_ns();
  auto client = connect_sidecar_pipe(pipes(), clock_, own_pid(), [&asked] { return ++asked == 3; });
  ASSERT_FALSE(client);
  EXPECT_EQ(error_text(client.error()), "ServerEnded");
  // Asked after each failed attempt, until it had ended.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(clock_.monotonic_ns() - before, 300'000'000u);
}

TEST_F(SidecarPipeTest, APipeOfAnotherServerIsNotTaken) {
  auto server = open_server();
  ASSERT_TRUE(server);
  auto client = connect_sidecar_pipe(pipes(), clock_, own_pid() + 1);
  ASSERT_FALSE(client);
  EXPECT_EQ(error_text(client.error()), "ConnectTimeout");
}

// A process of this user that is no process of the machine connects, and the machine
// runs a program whose id is that process's host id: the pipe names no client, so
// the stranger cannot pass for the program the sidecar serves.
TEST_F(SidecarPipeTest, AClientFromOutsideTheMachineIsNamedByNoId) {
  auto server = open_server();
  ASSERT_TRUE(server);
  auto address = platform::posix::socket_address(root_ + "/run/pipes/" + std::string(kPipeName).substr(9));
  ASSERT_TRUE(address);
  // A stranger connected until the test lets go; machine ids are multiples of 4, so
  // one whose host id is such a multiple is kept.
  struct Stranger {
    pid_t pid = -1;
    int hold = -1;
  };
  const auto start_stranger = [&]() -> Stranger {
    int hold[2];
    if (::pipe(hold) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(hold[1]);
      // Only the one kept connects: a connection nobody accepts fills the pipe's
      // backlog, and the next stranger's connect would wait on it for ever.
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
      if (::getpid() % 4 == 0 &&
          ::connect(fd, reinterpret_cast<const sockaddr*>(&(*address)->un), sizeof(sockaddr_un)) != 0)
        _exit(3);
      char byte;
      (void)!::read(hold[0], &byte, 1);
      _exit(0);
    }
    ::close(hold[0]);
    return {pid, hold[1]};
  };
  const auto end_stranger = [](const Stranger& s) {
    ::close(s.hold);
    const kova::testing::ChildEnd end = kova::testing::await_child(s.pid, std::chrono::seconds(30));
    EXPECT_TRUE(end.in_time) << "a stranger did not end within 30 s of its release";
    EXPECT_EQ(WEXITSTATUS(end.status), 0);
  };
  Stranger stranger;
  for (int attempt = 0; attempt < 64 && stranger.pid < 0; ++attempt) {
    Stranger tried = start_stranger();
    ASSERT_GT(tried.pid, 0);
    if (tried.pid % 4 == 0) stranger = tried;
    else end_stranger(tried);
  }
  ASSERT_GT(stranger.pid, 0);
  platform::sim::SimControl control(machine(), &faults());
  const std::string started = control.handle(R"({"op":"start","process":{"pid":)" +
                                             std::to_string(stranger.pid) + R"(,"exe_name":"kova.exe"}})");
  EXPECT_FALSE(platform::sim::is_control_error(started)) << started;

  auto connected = pipes().connect_pipe(server->pipe_, std::chrono::seconds(30));
  EXPECT_TRUE(connected || connected.error().code == platform::win32::kPipeConnected);
  auto client = pipes().pipe_client_process_id(server->pipe_);
  EXPECT_FALSE(client) << "taken for machine process " << *client;
  if (!client) {
    EXPECT_EQ(client.error().code, platform::win32::kAccessDenied);
  }
  end_stranger(stranger);
}

}  // namespace
}  // namespace kova::games::sidecar
