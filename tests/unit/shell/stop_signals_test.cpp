// SIGTERM and SIGINT become quit requests while an application holds them, and end
// the process again once none does. The signals are raised in this test process.
#include "platform/shell/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/shell/loopback_shell.h"

namespace kova::platform::shell {
namespace {

using namespace std::chrono_literals;

class Counter {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool reaches(int count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

sighandler_t disposition_of(int signal) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

TEST(StopSignals, EverySubscriptionHearsEachSignalAndTheOldDispositionReturnsAfterTheLast) {
  // Each signal's own: a job started in the background begins with SIGINT ignored.
  const sighandler_t term_before = disposition_of(SIGTERM);
  const sighandler_t int_before = disposition_of(SIGINT);
  Counter a, b;
  auto first = StopSignalSubscription::subscribe([&](QuitCause) { a.add(); });
  auto second = StopSignalSubscription::subscribe([&](QuitCause) { b.add(); });
  ASSERT_TRUE(first && second);

  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(a.reaches(1));
  EXPECT_TRUE(b.reaches(1));
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(a.reaches(2));
  EXPECT_TRUE(b.reaches(2));

  second->reset();
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(a.reaches(3));
  EXPECT_EQ(b.count(), 2) << "an ended subscription hears nothing more";

  first->reset();
  EXPECT_EQ(disposition_of(SIGTERM), term_before);
  EXPECT_EQ(disposition_of(SIGINT), int_before);

  // Taken again after the last one ended.
  Counter c;
  auto again = StopSignalSubscription::subscribe([&](QuitCause) { c.add(); });
  ASSERT_TRUE(again);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(c.reaches(1));
}

class StopZeroRandom final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = 0;
  }
};

// A signal to a running application reaches its quit-request hook on the main
// thread; an application with no hook ends with code 0.
TEST(StopSignals, ARunningApplicationHearsThemAsQuitRequests) {
  for (const bool with_hook : {true, false}) {
    SCOPED_TRACE(with_hook ? "with a hook" : "without a hook");
    StopZeroRandom random;
    LoopbackOptions options;
    options.start_line = nullptr;
    options.http_threads = 2;
    LoopbackShell shell(random, options);
    auto builder = shell.create_builder({"kova"});
    Counter heard;
    bool on_main = false;
    if (with_hook) {
      builder->set_quit_request_handler([&](AppHandle& app, QuitCause cause) {
        on_main = app.on_main_thread();
        EXPECT_EQ(cause, QuitCause::request) << "a signal is no session's end";
        heard.add();
        app.exit(7);
      });
    }
    AppConfig config;
    config.identifier = "test.kova";
    config.windows = {WindowConfig{"main"}};
    auto app = builder->build(config);
    ASSERT_TRUE(app) << app.error().message;
    int code = -1;
    std::thread runner([&] { code = (*app)->run(nullptr); });
    ASSERT_EQ(::raise(SIGTERM), 0);
    runner.join();
    EXPECT_EQ(code, with_hook ? 7 : 0);
    EXPECT_EQ(heard.count(), with_hook ? 1 : 0);
    EXPECT_EQ(on_main, with_hook);
  }
}

}  // namespace
}  // namespace kova::platform::shell
