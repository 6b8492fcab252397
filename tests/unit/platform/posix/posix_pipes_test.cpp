// Named mutexes and message pipes in a run folder, as two processes of one user see
// them; the ends of one test share this process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>

#include "platform/posix/pipes.h"
#include "support/sim_test.h"

namespace kova::platform::posix {
namespace {

// Unescaped this reads \\.\pipe\Test-Pipe. The prefix is part of the name: without it, as in
// pipe\x below, the server is refused with kInvalidName.
constexpr const char* kPipe = "\\\\.\\pipe\\Test-Pipe";
// For waits that should succeed. The client is already there in those calls, so the ten seconds
// bound a hang and are not normally spent.
constexpr auto kLimit = std::chrono::seconds(10);

class PosixPipesTest : public ::testing::Test {
 protected:
  // The fixture never creates run_; PosixPipes gets only the path, and
  // TheRunFolderAdmitsTheOwnerOnly later finds the folder and its subfolders in place.
  void SetUp() override {
    scratch_ = testing::make_scratch_folder("pipes");
    run_ = scratch_ + "/run";
    owned_ = std::make_unique<PosixPipes>(run_);
  }
  void TearDown() override {
    // Released before the tree goes, so that the destructor still finds its folder. Left to the
    // member's own destruction, it would run after remove_tree.
    owned_.reset();
    testing::remove_tree(scratch_);
  }
  PosixPipes& pipes() { return *owned_; }
  // A server with its client connected.
  std::pair<PipeHandle, PipeHandle> connected() {
    // The order lets one thread play both ends: opening before a server exists gives
    // kFileNotFound, and connecting before the client has opened would wait for a client that this
    // thread could no longer supply.
    auto server = pipes().create_pipe_server(kPipe, "");
    EXPECT_TRUE(server);
    auto client = pipes().open_pipe(kPipe);
    EXPECT_TRUE(client);
    EXPECT_TRUE(pipes().connect_pipe(*server, kLimit));
    return {*server, *client};
  }
  // Success becomes 0, so an unexpected success fails the comparison with an error code instead of
  // calling error() on a result that holds a value.
  std::uint32_t code_of(const SysResult<std::string>& r) { return r ? 0 : r.error().code; }

  std::string scratch_;
  std::string run_;
  std::unique_ptr<PosixPipes> owned_;

};

TEST_F(PosixPipesTest, AMutexExistsWhileAnyHandleIsOpen) {
  auto first = pipes().create_mutex("Global\\M", "");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->already_existed);
  auto second = pipes().create_mutex("Global\\M", "");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->already_existed);
  // The handle that created the mutex goes first, which shows that the name depends on open
  // handles and not on its creator.
  ASSERT_TRUE(pipes().close_mutex(first->handle));
  auto third = pipes().create_mutex("Global\\M", "");
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->already_existed);  // the second handle keeps it
  ASSERT_TRUE(pipes().close_mutex(second->handle));
  ASSERT_TRUE(pipes().close_mutex(third->handle));
  // All three handles are closed by now, so the same name starts a new mutex.
  auto fresh = pipes().create_mutex("Global\\M", "");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->already_existed);
}

TEST_F(PosixPipesTest, NamesOutsideTheirNamespaceAreRefused) {
  // In turn: another namespace, nothing after the prefix, a slash that would split a POSIX path,
  // and no prefix at all.
  for (const char* name : {"Local\\M", "Global\\", "Global\\a/b", "M"})
    EXPECT_EQ(pipes().create_mutex(name, "").error().code, win32::kInvalidName) << name;
  // An empty name, one that would mean the parent folder, and one without the full prefix.
  for (const char* name : {"\\\\.\\pipe\\", "\\\\.\\pipe\\..", "pipe\\x"})
    EXPECT_EQ(pipes().create_pipe_server(name, "").error().code, win32::kInvalidName) << name;
}

TEST_F(PosixPipesTest, TheRunFolderAdmitsTheOwnerOnly) {
  auto server = pipes().create_pipe_server(kPipe, "");
  ASSERT_TRUE(server);
  // Both a pipe and a mutex are made first, so that both subfolders exist when they are examined.
  ASSERT_TRUE(pipes().create_mutex("Global\\M", ""));
  for (const std::string& folder : {run_, run_ + "/pipes", run_ + "/mutexes"}) {
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    // The mask drops the file type bits, leaving the permissions: 0700 gives group and others
    // nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST_F(PosixPipesTest, OneInstanceOneClient) {
  EXPECT_EQ(pipes().open_pipe(kPipe).error().code, win32::kFileNotFound);
  auto [server, client] = connected();
  EXPECT_EQ(pipes().create_pipe_server(kPipe, "").error().code, win32::kAccessDenied);
  EXPECT_EQ(pipes().open_pipe(kPipe).error().code, win32::kPipeBusy);
  // Disconnected, the instance takes the next client.
  ASSERT_TRUE(pipes().disconnect_pipe(server));
  // The old client handle is still open but cut off: its read fails at once, even without a time
  // limit.
  EXPECT_EQ(pipes().read_message(client, 16, std::nullopt).error().code, win32::kBrokenPipe);
  auto next = pipes().open_pipe(kPipe);
  ASSERT_TRUE(next);
  ASSERT_TRUE(pipes().connect_pipe(server, kLimit));
  // The server handle is the same one as before the disconnect; the value is the byte count, 5 for
  // "again".
  ASSERT_EQ(pipes().write_message(*next, "again").value(), 5u);
  EXPECT_EQ(pipes().read_message(server, 16, std::nullopt).value(), "again");
  // Closed, the name is free again.
  ASSERT_TRUE(pipes().close_pipe(server));
  EXPECT_TRUE(pipes().create_pipe_server(kPipe, ""));
}

TEST_F(PosixPipesTest, MessagesKeepTheirBoundsAndOutliveTheSender) {
  auto [server, client] = connected();
  ASSERT_TRUE(pipes().write_message(client, "one"));
  ASSERT_TRUE(pipes().write_message(client, "two"));
  // One byte more than the 16 that the reads below accept.
  ASSERT_TRUE(pipes().write_message(client, std::string(17, 'x')));
  // Flushing succeeds although the server has read nothing yet, so in this single thread it must
  // not wait for the reader.
  ASSERT_TRUE(pipes().flush_pipe(client));
  ASSERT_TRUE(pipes().close_pipe(client));
  EXPECT_EQ(pipes().read_message(server, 16, std::nullopt).value(), "one");
  EXPECT_EQ(pipes().read_message(server, 16, std::nullopt).value(), "two");
  EXPECT_EQ(code_of(pipes().read_message(server, 16, std::nullopt)), win32::kMoreData);
  // The 17th byte does not come back as a message of its own: after kMoreData nothing is left to
  // read, and the closed sender shows as a broken pipe.
  EXPECT_EQ(code_of(pipes().read_message(server, 16, std::nullopt)), win32::kBrokenPipe);
  EXPECT_EQ(pipes().write_message(server, "late").error().code, win32::kBrokenPipe);
}

TEST_F(PosixPipesTest, EachEndNamesTheOtherProcess) {
  auto [server, client] = connected();
  // Both ends live in this process, so the id the client sees for the server must equal the one
  // the server sees for the client.
  const auto self = pipes().pipe_server_process_id(client);
  ASSERT_TRUE(self);
  EXPECT_EQ(pipes().pipe_client_process_id(server).value(), *self);
  EXPECT_GT(*self, 0u);
}

TEST_F(PosixPipesTest, BoundedWaitsEndWithTimeout) {
  auto server = pipes().create_pipe_server(kPipe, "");
  ASSERT_TRUE(server);
  // The wait that timed out leaves the instance usable: the same server handle takes the client
  // opened next.
  EXPECT_EQ(pipes().connect_pipe(*server, std::chrono::milliseconds(1)).error().code, win32::kTimeout);
  auto client = pipes().open_pipe(kPipe);
  ASSERT_TRUE(client);
  // A client that came first counts as connected.
  ASSERT_TRUE(pipes().connect_pipe(*server, kLimit));
  // A second connect without a disconnect between them is an error, not a wait for another client.
  EXPECT_EQ(pipes().connect_pipe(*server, kLimit).error().code, win32::kPipeConnected);
  EXPECT_EQ(code_of(pipes().read_message(*client, 16, std::chrono::milliseconds(1))), win32::kTimeout);
}

TEST_F(PosixPipesTest, ALongRunFolderPathStillWorks) {
  // This one component is longer than the 108 bytes a Linux socket address has for a path, yet
  // within the usual 255-byte limit for a file name.
  const std::string deep = run_ + "/" + std::string(120, 'd');
  // Built before its parent folder exists, so the constructor must not depend on it. As a local it
  // is gone before TearDown removes the tree.
  PosixPipes far(deep + "/run");
  std::filesystem::create_directories(deep);
  auto server = far.create_pipe_server(kPipe, "");
  ASSERT_TRUE(server) << server.error().code;
  auto client = far.open_pipe(kPipe);
  ASSERT_TRUE(client);
  ASSERT_TRUE(far.connect_pipe(*server, kLimit));
  ASSERT_TRUE(far.write_message(*client, "far"));
  EXPECT_EQ(far.read_message(*server, 16, std::nullopt).value(), "far");
}

}  // namespace
}  // namespace kova::platform::posix
