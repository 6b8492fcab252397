#include "platform/posix/task_pool.h"

namespace kova::platform::posix {
namespace {

void join_all(std::vector<std::unique_ptr<Thread>>& threads) {
  for (auto& t : threads)
    if (t && t->joinable()) t->join();
  threads.clear();
}

}  // namespace

ThreadTaskPool::ThreadTaskPool(Threads& threads, TaskPoolLimits limits, std::string name)
    : threads_(threads), limits_(limits), name_(std::move(name)) {}

ThreadTaskPool::~ThreadTaskPool() { shutdown(); }

void ThreadTaskPool::submit(std::function<void()> task) {
  std::vector<std::unique_ptr<Thread>> retired;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    // Every queued task needs a worker of its own; a worker already woken for an
    // earlier task still counts as idle until it takes one, so this never undercounts.
    if (queue_.size() > idle_ && workers_.size() < limits_.max_threads) start_worker_locked();
    retired = take_retired_locked();
  }
  wake_.notify_one();
  // A retired worker has let go of the pool; joining only waits for its thread to end.
  join_all(retired);
}

void ThreadTaskPool::shutdown() {
  std::vector<std::unique_ptr<Thread>> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [id, thread] : workers_) all.push_back(std::move(thread));
    workers_.clear();
    for (auto& t : take_retired_locked()) all.push_back(std::move(t));
  }
  wake_.notify_all();
  join_all(all);
  // Tasks no worker could take (no thread could be started) are dropped here, so
  // whatever they own is released now rather than with the pool.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
}

std::size_t ThreadTaskPool::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void ThreadTaskPool::start_worker_locked() {
  const std::uint64_t id = next_id_++;
  // Started under the lock: the worker cannot look for its handle before it is stored.
  auto thread = threads_.spawn(name_, 0, [this, id] { work(id); });
  // Without a new thread the task waits for a busy worker, or for the next submit
  // to try again.
  if (thread) workers_.emplace(id, std::move(*thread));
}

std::vector<std::unique_ptr<Thread>> ThreadTaskPool::take_retired_locked() {
  std::vector<std::unique_ptr<Thread>> out;
  out.swap(retired_);
  return out;
}

void ThreadTaskPool::work(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken = wake_.wait_for(lock, limits_.idle_period,
                                        [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woken) break;
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures are released outside the lock
    lock.lock();
  }
  // Shutdown has taken the handle already when it is not found here.
  if (auto it = workers_.find(id); it != workers_.end()) {
    retired_.push_back(std::move(it->second));
    workers_.erase(it);
  }
}

}  // namespace kova::platform::posix
