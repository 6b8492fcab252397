#pragma once
// Work that must never overlap with itself (each item reads what the one before
// left): items run one after the other, in the order given, off the caller's thread.
// At most one of them is on the runner at any time; the runner is whatever runs
// blocking work (the blocking pool).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kova::app {

class SerialWork : public std::enable_shared_from_this<SerialWork> {
 public:
  using Runner = std::function<void(std::function<void()>)>;

  // Queues `work`; when nothing of this queue is running, hands `runner` the job
  // that runs the queue until it is empty.
  void submit(std::function<void()> work, const Runner& runner);

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;
};

}  // namespace kova::app
