// Named mutexes and single-instance message pipes as two processes of one user meet
// through them; here both ends are this process.
#include <array>
#include <future>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

// Drives mutexes and message pipes through creation, connection, exchange and closing, and checks
// the error code of each kind of refusal. SetUp() gives each test its own random names, and
// connected() builds on them to hand out a joined server and client, which the test must close
// itself. Connects that are meant to succeed are bounded by kLimit, so that a backend that never
// connects fails the test instead of hanging it.
constexpr auto kLimit = std::chrono::seconds(10);

class PipesContract : public ContractTest {
 protected:
  // Six random bytes become twelve hex digits, high half first: 0x3A adds "3a". Runs side by side
  // on one machine thus hardly ever meet on a name.
  void SetUp() override {
    ContractTest::SetUp();
    std::array<std::uint8_t, 6> bytes{};
    platform().random.fill(bytes);
    std::string suffix = "KovaContract-";
    for (const auto b : bytes)
      suffix += "0123456789abcdef"[b >> 4], suffix += "0123456789abcdef"[b & 15];
    pipe_ = "\\\\.\\pipe\\" + suffix;
    mutex_ = "Global\\" + suffix;
  }
  Pipes& pipes() { return platform().pipes; }
  // A server with its client connected.
  std::pair<PipeHandle, PipeHandle> connected() {
    // The server has to come first, because opening a name that has no server answers
    // kFileNotFound.
    auto server = pipes().create_pipe_server(pipe_, "");
    EXPECT_TRUE(server);
    auto client = pipes().open_pipe(pipe_);
    EXPECT_TRUE(client);
    // A client that came before the wait counts as connected.
    auto waited = pipes().connect_pipe(*server, kLimit);
    EXPECT_TRUE(waited || waited.error().code == win32::kPipeConnected);
    return {*server, *client};
  }
  // Zero stands for success, so a read that wrongly succeeds shows up as 0 in a comparison with
  // the expected code.
  static std::uint32_t code_of(const SysResult<std::string>& r) { return r ? 0 : r.error().code; }
  std::string pipe_;
  std::string mutex_;
};

TEST_F(PipesContract, AMutexExistsWhileAnyHandleIsOpen) {
  auto first = pipes().create_mutex(mutex_, "");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->already_existed);
  auto second = pipes().create_mutex(mutex_, "");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->already_existed);
  ASSERT_TRUE(pipes().close_mutex(first->handle));
  auto third = pipes().create_mutex(mutex_, "");
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->already_existed);  // the second handle keeps it
  // Two handles are left, and both must go before the next create can report a new object.
  ASSERT_TRUE(pipes().close_mutex(second->handle));
  ASSERT_TRUE(pipes().close_mutex(third->handle));
  auto fresh = pipes().create_mutex(mutex_, "");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->already_existed);
  EXPECT_TRUE(pipes().close_mutex(fresh->handle));
}

TEST_F(PipesContract, NamesOutsideTheirNamespaceAreRefused) {
  // In turn: a prefix other than Global, the right prefix with nothing behind it, and no prefix at
  // all.
  for (const char* name : {"Local\\M", "Global\\", "M"})
    EXPECT_EQ(pipes().create_mutex(name, "").error().code, win32::kInvalidName) << name;
  for (const char* name : {"\\\\.\\pipe\\", "\\\\.\\pipe\\..", "pipe\\x"})
    EXPECT_EQ(pipes().create_pipe_server(name, "").error().code, win32::kInvalidName) << name;
}

TEST_F(PipesContract, OneInstanceOneClient) {
  // With no server the name itself is missing; further down, with the one instance taken, the same
  // call answers busy.
  EXPECT_EQ(pipes().open_pipe(pipe_).error().code, win32::kFileNotFound);
  auto [server, client] = connected();
  // A second server under the name must fail everywhere, but only backends that prove it are held
  // to the exact code.
  if (proves("first_pipe_instance_refusal")) {
    EXPECT_EQ(pipes().create_pipe_server(pipe_, "").error().code, win32::kAccessDenied);
  } else {
    EXPECT_FALSE(pipes().create_pipe_server(pipe_, ""));
  }
  EXPECT_EQ(pipes().open_pipe(pipe_).error().code, win32::kPipeBusy);
  // The client is already there, so the call answers at once with a code that means connected,
  // though it arrives as an error.
  EXPECT_EQ(pipes().connect_pipe(server, kLimit).error().code, win32::kPipeConnected);
  // Disconnected, the instance takes the next client.
  ASSERT_TRUE(pipes().disconnect_pipe(server));
  // The client's handle is still open, but its server has let go of it. It reads as broken and
  // must still be closed.
  EXPECT_EQ(code_of(pipes().read_message(client, 16, std::nullopt)), win32::kBrokenPipe);
  ASSERT_TRUE(pipes().close_pipe(client));
  // The instance listens again once its server waits for a client.
  auto waited = std::async(std::launch::async,
                           [&, server = server] { return pipes().connect_pipe(server, kLimit); });
  // Starts out as a busy error so that the loop condition holds on the first pass.
  SysResult<PipeHandle> next = std::unexpected(SysError{win32::kPipeBusy, {}});
  // The other thread may not be waiting yet, and until it is, opening answers busy. Only that code
  // is retried: 1000 attempts 5 ms apart are about 5 seconds, within the 10 the server waits.
  for (int attempt = 0; attempt < 1000 && !next && next.error().code == win32::kPipeBusy;
       ++attempt) {
    next = pipes().open_pipe(pipe_);
    if (!next) platform().clock.sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(next) << next.error().code;
  const auto connect = waited.get();
  ASSERT_TRUE(connect || connect.error().code == win32::kPipeConnected);
  ASSERT_EQ(pipes().write_message(*next, "again").value_or(0), 5u);
  EXPECT_EQ(pipes().read_message(server, 16, std::nullopt).value_or("?"), "again");
  // Both ends name this process.
  const std::uint32_t self = platform().processes.current_process_id();
  EXPECT_EQ(pipes().pipe_server_process_id(*next).value_or(0), self);
  EXPECT_EQ(pipes().pipe_client_process_id(server).value_or(0), self);
  // Closed, the name is free again.
  ASSERT_TRUE(pipes().close_pipe(*next));
  ASSERT_TRUE(pipes().close_pipe(server));
  auto again = pipes().create_pipe_server(pipe_, "");
  ASSERT_TRUE(again);
  EXPECT_TRUE(pipes().close_pipe(*again));
}

TEST_F(PipesContract, MessagesKeepTheirBoundsAndOutliveTheSender) {
  auto [server, client] = connected();
  ASSERT_TRUE(pipes().write_message(client, "one"));
  // Seventeen bytes, one more than the 16 the reads below allow.
  ASSERT_TRUE(pipes().write_message(client, std::string(17, 'x')));
  ASSERT_TRUE(pipes().write_message(client, "two"));
  ASSERT_TRUE(pipes().close_pipe(client));
  EXPECT_EQ(pipes().read_message(server, 16, std::nullopt).value_or("?"), "one");
  // The rest of the long message is dropped: the next read must give "two", not the leftover x.
  EXPECT_EQ(code_of(pipes().read_message(server, 16, std::nullopt)), win32::kMoreData);
  EXPECT_EQ(pipes().read_message(server, 16, std::nullopt).value_or("?"), "two");
  // The broken pipe shows only after the messages sent before the close have been taken out.
  EXPECT_EQ(code_of(pipes().read_message(server, 16, std::nullopt)), win32::kBrokenPipe);
  EXPECT_EQ(pipes().write_message(server, "late").error().code, win32::kBrokenPipe);
  EXPECT_TRUE(pipes().close_pipe(server));
}

TEST_F(PipesContract, AFlushReturnsOnceThePeerHasTheMessage) {
  auto [server, client] = connected();
  // The read needs a thread of its own: flush_pipe waits for the peer to read, so on a single
  // thread the read after it would never be reached.
  auto reader = std::async(std::launch::async, [&, server = server] {
    return pipes().read_message(server, 64, kLimit);
  });
  ASSERT_TRUE(pipes().write_message(client, "hello"));
  EXPECT_TRUE(pipes().flush_pipe(client));
  EXPECT_EQ(reader.get().value_or("?"), "hello");
  EXPECT_TRUE(pipes().close_pipe(client));
  EXPECT_TRUE(pipes().close_pipe(server));
}

TEST_F(PipesContract, BoundedWaitsEndWithTimeout) {
  auto server = pipes().create_pipe_server(pipe_, "");
  ASSERT_TRUE(server);
  // Nobody has opened the pipe, so only the 1 ms limit can end this wait.
  EXPECT_EQ(pipes().connect_pipe(*server, std::chrono::milliseconds(1)).error().code,
            win32::kTimeout);
  // The wait that timed out leaves the instance usable, and a client can still open it.
  auto client = pipes().open_pipe(pipe_);
  ASSERT_TRUE(client);
  auto waited = pipes().connect_pipe(*server, kLimit);
  ASSERT_TRUE(waited || waited.error().code == win32::kPipeConnected);
  EXPECT_EQ(code_of(pipes().read_message(*client, 16, std::chrono::milliseconds(1))),
            win32::kTimeout);
  EXPECT_TRUE(pipes().close_pipe(*client));
  EXPECT_TRUE(pipes().close_pipe(*server));
}

}  // namespace
}  // namespace kova::contract
