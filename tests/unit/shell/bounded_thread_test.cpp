// A thread whose end is waited for a bounded time only: the web view's UI thread, which
// a hanging runtime may hold, must not keep the exit from going on.
#include "platform/shell/bounded_thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kova::platform::shell {
namespace {

using namespace std::chrono_literals;

// A gate the thread's body waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool reached = false;
  void pass() {
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  bool wait_reached() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [this] { return reached; });
  }
  void let_through() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(BoundedThread, AHeldThreadIsLetGoAtItsBoundAndAThreadThatEndsIsJoined) {
  auto gate = std::make_shared<Gate>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  BoundedThread held;
  held.start([gate, done] {
    gate->pass();
    *done = true;
  });
  ASSERT_TRUE(gate->wait_reached());
  EXPECT_FALSE(held.end_within(10ms)) << "the wait outlived a thread that is still held";
  EXPECT_FALSE(held.running());
  EXPECT_FALSE(*done);
  // Let go, it still runs to its end with what it holds.
  gate->let_through();

  BoundedThread ending;
  auto ran = std::make_shared<std::atomic<bool>>(false);
  ending.start([ran] { *ran = true; });
  EXPECT_TRUE(ending.end_within(30s));
  EXPECT_TRUE(*ran);
  EXPECT_FALSE(ending.running());
  EXPECT_FALSE(ending.end_within(0ms)) << "a joined thread ended twice";

  BoundedThread never_started;
  EXPECT_FALSE(never_started.running());
  EXPECT_FALSE(never_started.end_within(0ms));
}

}  // namespace
}  // namespace kova::platform::shell
