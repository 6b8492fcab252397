#include "platform/posix/task_pool.h"

namespace kova::platform::posix {

ThreadTaskPool::ThreadTaskPool(Threads& threads, std::size_t workers, const std::string& name) {
  for (std::size_t i = 0; i < workers; ++i) {
    auto t = threads.spawn(name, 0, [this] { work(); });
    if (t) workers_.push_back(std::move(*t));
  }
}

ThreadTaskPool::~ThreadTaskPool() { shutdown(); }

void ThreadTaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadTaskPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w->join();
  workers_.clear();
}

void ThreadTaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace kova::platform::posix
