#pragma once
// A thread whose end is waited for a bounded time only. One that has not ended by then
// (a runtime that hangs it) is let go to end with the process, so an exit never waits
// on it for ever; its body keeps what it holds alive for as long as it runs.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kova::platform::shell {

class BoundedThread {
 public:
  BoundedThread() = default;
  BoundedThread(const BoundedThread&) = delete;
  BoundedThread& operator=(const BoundedThread&) = delete;
  // A thread still running is let go.
  ~BoundedThread() { let_go(); }

  void start(std::function<void()> body);
  // Started, and neither joined nor let go yet.
  bool running() const { return thread_.joinable(); }
  // Waits at most `bound` for the body to return: true once the thread is joined, false
  // when it was let go still running (also when it never ran).
  bool end_within(std::chrono::nanoseconds bound);
  void let_go() {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  struct End {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
  };
  std::shared_ptr<End> end_;
  std::thread thread_;
};

}  // namespace kova::platform::shell
