// One application per user: a later start hands over and ends; a crashed start's
// socket file does not block the next one; an ended start gives the socket up.
#include "platform/shell/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/shell/loopback_shell.h"
#include "support/sim_test.h"

namespace kova::platform::shell {
namespace {

using namespace std::chrono_literals;

class ZeroRandom final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = 0;
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // A short folder: a Unix socket path has room for about 100 bytes.
  void SetUp() override { folder_ = testing::make_scratch_folder("si"); }
  void TearDown() override { testing::remove_tree(folder_); }
  std::string socket_path() const { return instance_socket_path(folder_, "test.kova"); }

  std::string folder_;
};

// A socket file that a process bound and then left behind without answering.
void leave_stale_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  return address;
}

// A connection to the running instance that sends `text` and then waits silently.
int connect_and_send(const std::string& path, std::string_view text) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  if (!text.empty()) {
    EXPECT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  }
  return fd;
}

// Another process's hold of the instance, made by hand: the lock, and optionally a
// socket that listens but is served by the test.
class ForeignHolder {
 public:
  ForeignHolder(const std::string& socket_path, bool listens) {
    lock_ = ::open(instance_lock_path(socket_path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A separate open file: the lock conflicts with the claim's own, as another process's would.
    EXPECT_EQ(::flock(lock_, LOCK_EX | LOCK_NB), 0);
    if (!listens) return;
    listen_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = address_of(socket_path);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listen_, 8), 0);
  }
  ~ForeignHolder() {
    if (server_.joinable()) server_.join();
    if (listen_ >= 0) ::close(listen_);
    ::close(lock_);
  }
  // Drops the first `dropped` connections unanswered, then confirms one hand-over.
  void serve(int dropped) {
    server_ = std::thread([this, dropped] {
      for (int i = 0; i <= dropped; ++i) {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        if (i == dropped) {
          std::string got;
          char buffer[4096];
          for (ssize_t n; got.find('\n') == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
          (void)::send(fd, "ok\n", 3, MSG_NOSIGNAL);
        }
        ::close(fd);
      }
    });
  }

 private:
  int lock_ = -1;
  int listen_ = -1;
  std::thread server_;
};

TEST(InstanceMessage, RoundTripsAnyArgumentsAndRefusesOtherShapes) {
  const InstanceMessage message{{"kova", "--open", "C:\\游戏\\a b.exe", "\"quoted\"\n"},
                                "/home/u/作业"};
  const std::string text = encode_instance_message(message);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "the message is one line";
  auto back = decode_instance_message(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, message);
  for (std::string_view bad :
       {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}", "{\"cwd\":\"/\"}"}) {
    EXPECT_FALSE(decode_instance_message(bad)) << bad;
  }
}

TEST_F(SingleInstanceTest, ALaterClaimHandsItsMessageToTheFirst) {
  auto first = SingleInstance::claim(socket_path(), {{"kova"}, "/"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->first);
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<InstanceMessage> received;
  first->first->start([&](InstanceMessage m) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(m));
    cv.notify_all();
  });

  const InstanceMessage second_message{{"kova", "--show"}, "/tmp/elsewhere"};
  auto second = SingleInstance::claim(socket_path(), second_message);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->handed_over);
  EXPECT_EQ(second->first, nullptr);
  // The answer came after the first had the message: it is there already.
  std::unique_lock lock(mutex);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], second_message);
}

TEST_F(SingleInstanceTest, AStaleSocketFileIsReplacedAndAnEndedFirstGivesItUp) {
  leave_stale_socket(socket_path());
  auto first = SingleInstance::claim(socket_path(), {{"kova"}, "/"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->first) << "nobody answered on the old file";
  first->first->start(nullptr);
  first->first.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_path()));

  auto again = SingleInstance::claim(socket_path(), {{"kova"}, "/"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->first) << "a start after the first ended is first again";
}

TEST_F(SingleInstanceTest, AnEndingFirstLeavesASuccessorsSocketAlone) {
  auto first = SingleInstance::claim(socket_path(), {{"kova"}, "/"});
  ASSERT_TRUE(first && first->first);
  // The file is replaced behind the first one's back (by someone who does not take the lock).
  std::filesystem::remove(socket_path());
  leave_stale_socket(socket_path());
  first->first.reset();
  EXPECT_TRUE(std::filesystem::exists(socket_path()));
}

// Later starts that connect and then say nothing, or only part of their message,
// must not keep a real start from handing over within its single wait.
TEST_F(SingleInstanceTest, SilentConnectionsDoNotHoldUpAHandOver) {
  auto first = SingleInstance::claim(socket_path(), {{"kova"}, "/"});
  ASSERT_TRUE(first && first->first);
  std::atomic<int> heard = 0;
  first->first->start([&](InstanceMessage) { ++heard; });
  std::vector<int> stalled;
  for (int i = 0; i < 6; ++i) stalled.push_back(connect_and_send(socket_path(), ""));
  stalled.push_back(connect_and_send(socket_path(), R"({"args":["kova"],)"));

  auto second = SingleInstance::claim(socket_path(), {{"kova", "--show"}, "/"},
                                      {.peer_wait = 2s, .hand_over_attempts = 1});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->handed_over);
  EXPECT_EQ(heard, 1);
  for (int fd : stalled) ::close(fd);
}

// Whoever holds the lock is the running instance, even when it is not answering: a
// later start never takes its place, retries an unconfirmed hand-over, and ends
// with a reason when none gets through.
TEST_F(SingleInstanceTest, AHolderThatDoesNotConfirmIsRetriedThenTheClaimSaysItDoesNotAnswer) {
  const ClaimTiming quick{.peer_wait = 200ms, .hand_over_attempts = 2, .listen_wait = 200ms};
  struct Case {
    bool listens;
    int dropped;  // connections the holder ends without an answer; -1 answers none
    bool answers;
  };
  const Case cases[] = {
      {true, 1, true},
      {true, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers ? "answers at the second attempt" : "never answers");
    std::filesystem::remove(socket_path());
    ForeignHolder holder(socket_path(), c.listens);
    if (c.dropped >= 0) holder.serve(c.dropped);
    auto claim = SingleInstance::claim(socket_path(), {{"kova"}, "/"}, quick);
    ASSERT_TRUE(claim) << claim.error().message;
    EXPECT_EQ(claim->handed_over, c.answers);
    // One that takes connections and never answers hangs: it is not said to be ending.
    EXPECT_EQ(claim->holder_not_answering, !c.answers);
    EXPECT_FALSE(claim->holder_still_ending);
    EXPECT_FALSE(claim->first);
    EXPECT_EQ(std::filesystem::exists(socket_path()), c.listens) << "the holder's socket is left alone";
  }
}

// A holder that does not listen (it hangs, or is just starting): the claim waits for
// it, says once that it waits, and becomes first when the holder lets go within the
// wait; a holder still there when the wait is over is named as not answering (it
// never said it is ending), and nothing listens.
TEST_F(SingleInstanceTest, AClaimWaitsForAnEndingHolderThenStartsOrSaysItIsStillThere) {
  for (const bool lets_go : {true, false}) {
    SCOPED_TRACE(lets_go ? "the holder ends within the wait" : "the holder stays");
    std::filesystem::remove(socket_path());
    auto holder = std::make_unique<ForeignHolder>(socket_path(), false);
    std::mutex mutex;
    std::condition_variable told;
    int waits_told = 0;
    ClaimTiming timing{.listen_wait = lets_go ? 30s : 200ms};
    timing.waiting = [&] {
      std::lock_guard lock(mutex);
      ++waits_told;
      told.notify_all();
    };
    std::thread ender;
    if (lets_go)
      ender = std::thread([&] {
        std::unique_lock lock(mutex);
        told.wait(lock, [&] { return waits_told > 0; });
        holder.reset();
      });
    auto claim = SingleInstance::claim(socket_path(), {{"kova"}, "/"}, timing);
    if (ender.joinable()) ender.join();
    ASSERT_TRUE(claim) << claim.error().message;
    EXPECT_EQ(waits_told, 1);
    EXPECT_FALSE(claim->handed_over);
    EXPECT_FALSE(claim->holder_still_ending);
    EXPECT_EQ(claim->holder_not_answering, !lets_go);
    EXPECT_EQ(claim->first != nullptr, lets_go);
    EXPECT_EQ(std::filesystem::exists(socket_path()), lets_go);
  }
}

// A first instance on its way out still listens but takes no start: it answers that
// it is ending and its receiver hears nothing. The start waits as for a holder that no
// longer listens: it is handed over once the exit is given up (the first runs on),
// becomes first once the first has ended, and says the first is still there when
// neither happens within the wait.
TEST_F(SingleInstanceTest, AnEndingFirstTakesNoStartAndTheStartWaitsForIt) {
  enum class Then { GivesTheExitUp, Ends, StaysEnding };
  for (const Then then : {Then::GivesTheExitUp, Then::Ends, Then::StaysEnding}) {
    SCOPED_TRACE(static_cast<int>(then));
    auto first = SingleInstance::claim(socket_path(), {{"kova"}, "/"});
    ASSERT_TRUE(first && first->first);
    std::atomic<bool> ending = true;
    std::atomic<int> heard = 0;
    first->first->start([&](InstanceMessage) { ++heard; }, [&] { return ending.load(); });

    std::mutex mutex;
    std::condition_variable told;
    int waits_told = 0;
    ClaimTiming timing{.listen_wait = then == Then::StaysEnding ? 300ms : 30s};
    timing.waiting = [&] {
      std::lock_guard lock(mutex);
      ++waits_told;
      told.notify_all();
    };
    bool claimed = false;
    std::thread first_side([&] {
      std::unique_lock lock(mutex);
      // A start handed over at once never waits.
      told.wait(lock, [&] { return waits_told > 0 || claimed; });
      if (waits_told == 0) return;
      EXPECT_EQ(heard, 0) << "an ending first took the start";
      if (then == Then::GivesTheExitUp) ending = false;
      if (then == Then::Ends) first->first.reset();
    });
    auto claim = SingleInstance::claim(socket_path(), {{"kova", "--show"}, "/"}, timing);
    {
      std::lock_guard lock(mutex);
      claimed = true;
      told.notify_all();
    }
    first_side.join();
    ASSERT_TRUE(claim) << claim.error().message;
    EXPECT_EQ(waits_told, 1);
    EXPECT_EQ(claim->handed_over, then == Then::GivesTheExitUp);
    EXPECT_EQ(heard, then == Then::GivesTheExitUp ? 1 : 0);
    EXPECT_EQ(claim->first != nullptr, then == Then::Ends);
    EXPECT_EQ(claim->holder_still_ending, then == Then::StaysEnding);
    EXPECT_FALSE(claim->holder_not_answering);
  }
}

// A first instance whose loop has ended answers every later start that it is ending
// until its process ends, so a start meanwhile says it is still ending, never that it
// does not answer, and no receiver hears it.
TEST_F(SingleInstanceTest, AFirstOnItsWayOutAnswersItIsEndingUntilTheProcessEnds) {
  auto first = SingleInstance::claim(socket_path(), {{"kova"}, "/"});
  ASSERT_TRUE(first && first->first);
  std::atomic<int> heard = 0;
  first->first->start([&](InstanceMessage) { ++heard; }, [] { return false; });
  SingleInstance::answer_ending_until_process_end(std::move(first->first));
  auto claim = SingleInstance::claim(socket_path(), {{"kova", "--show"}, "/"}, ClaimTiming{.listen_wait = 300ms});
  ASSERT_TRUE(claim) << claim.error().message;
  EXPECT_FALSE(claim->handed_over);
  EXPECT_TRUE(claim->holder_still_ending);
  EXPECT_FALSE(claim->holder_not_answering);
  EXPECT_EQ(heard, 0);
}

// The folder holding the lock and the socket is this user's alone, whether the claim
// creates it or finds it open to others.
TEST_F(SingleInstanceTest, TheSocketFolderIsPrivate) {
  auto mode_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  };
  const std::string created = folder_ + "/run";
  const std::string found = folder_ + "/open";
  ASSERT_EQ(::mkdir(found.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(found.c_str(), 0755), 0);
  for (const std::string& folder : {created, found}) {
    const std::string path = instance_socket_path(folder, "test.kova");
    auto claim = SingleInstance::claim(path, {{"kova"}, "/"});
    ASSERT_TRUE(claim && claim->first) << folder;
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
    EXPECT_EQ(mode_of(path), 0600u) << path;
    EXPECT_EQ(mode_of(instance_lock_path(path)), 0600u);
  }
}

// Deep user and build folders give socket paths longer than a socket name can hold;
// the claim still works there, and only a name that alone is too long is refused.
TEST_F(SingleInstanceTest, ADeepFolderStillHoldsTheSocket) {
  const std::string deep = folder_ + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  std::filesystem::create_directories(deep);
  const std::string path = instance_socket_path(deep, "test.kova");
  ASSERT_GT(path.size(), sizeof(sockaddr_un::sun_path));

  auto first = SingleInstance::claim(path, {{"kova"}, "/"});
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->first);
  EXPECT_TRUE(std::filesystem::exists(path));
  std::optional<InstanceMessage> heard;
  first->first->start([&](InstanceMessage m) { heard = std::move(m); });
  auto second = SingleInstance::claim(path, {{"kova", "--show"}, "/x"});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->handed_over);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->args, (std::vector<std::string>{"kova", "--show"}));
  first->first.reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the ended first removes its file";

  auto claim = SingleInstance::claim(folder_ + "/" + std::string(120, 'x') + ".sock", {{"kova"}, "/"});
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().message.find("too long"), std::string::npos);
}

// Through the shell: the second build in the same folder ends "its process" with 0
// and the first application's plugin callback gets the arguments on the main thread.
TEST_F(SingleInstanceTest, ASecondBuildEndsAndTheFirstAppHearsIt) {
  ZeroRandom random;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::pair<std::vector<std::string>, std::string>> heard;
  bool heard_on_main = false;

  auto shell_for = [&](std::vector<int>* exits) {
    LoopbackOptions options;
    options.instance_folder = folder_;
    options.start_line = nullptr;
    options.http_threads = 2;
    options.working_folder = exits ? "/second/cwd" : "/first/cwd";
    if (exits) options.end_process = [exits](int code) { exits->push_back(code); };
    return LoopbackShell(random, options);
  };
  auto add_plugin = [&](AppBuilder& builder) {
    PluginSpec plugin;
    plugin.kind = PluginKind::SingleInstance;
    plugin.on_second_instance = [&](AppHandle& app, const std::vector<std::string>& args,
                                    const std::string& cwd) {
      std::lock_guard lock(mutex);
      heard = std::make_pair(args, cwd);
      heard_on_main = app.on_main_thread();
      cv.notify_all();
    };
    builder.add_plugin(std::move(plugin));
  };
  AppConfig config;
  config.identifier = "test.kova";
  config.windows = {WindowConfig{"main"}};

  LoopbackShell first_shell = shell_for(nullptr);
  auto first_builder = first_shell.create_builder({"kova"});
  add_plugin(*first_builder);
  auto first = first_builder->build(config);
  ASSERT_TRUE(first) << first.error().message;
  std::thread runner([&] { (*first)->run(nullptr); });

  std::vector<int> exits;
  LoopbackShell second_shell = shell_for(&exits);
  auto second_builder = second_shell.create_builder({"kova", "--show", "x y"});
  add_plugin(*second_builder);
  auto second = second_builder->build(config);
  EXPECT_FALSE(second) << "a second start builds nothing";
  EXPECT_EQ(exits, std::vector<int>{0});

  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return heard.has_value(); }));
    EXPECT_EQ(heard->first, (std::vector<std::string>{"kova", "--show", "x y"}));
    EXPECT_EQ(heard->second, "/second/cwd");
    EXPECT_TRUE(heard_on_main);
  }
  (*first)->handle().exit(0);
  runner.join();
  EXPECT_FALSE(std::filesystem::exists(socket_path())) << "the ended app gave the socket up";

  std::vector<int> later_exits;
  LoopbackShell later_shell = shell_for(&later_exits);
  auto later_builder = later_shell.create_builder({"kova"});
  add_plugin(*later_builder);
  auto later = later_builder->build(config);
  EXPECT_TRUE(later) << "the next start is first again";
  EXPECT_TRUE(later_exits.empty());
}

}  // namespace
}  // namespace kova::platform::shell
