#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/task_pool.h"
#include "platform/threads.h"

namespace kova::platform::posix {

// A fixed set of named worker threads draining one queue.
class ThreadTaskPool final : public TaskPool {
 public:
  ThreadTaskPool(Threads& threads, std::size_t workers, const std::string& name = "blocking-pool");
  ~ThreadTaskPool() override;
  void submit(std::function<void()> task) override;
  void shutdown() override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Thread>> workers_;
};

}  // namespace kova::platform::posix
