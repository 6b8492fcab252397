#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/task_pool.h"
#include "platform/threads.h"

namespace kova::platform::posix {

struct TaskPoolLimits {
  // High enough that long commands (a timer scan holds a thread for minutes) never
  // make a short one wait; low enough that a runaway caller cannot exhaust the process.
  std::size_t max_threads = 512;
  // A worker with nothing to do for this long ends; the next burst starts new ones.
  std::chrono::nanoseconds idle_period = std::chrono::seconds(10);
};

// Named worker threads started as tasks arrive: a task that finds no idle worker
// gets a new one, up to `max_threads` (beyond that tasks queue). Idle workers end
// after `idle_period`, so a pool that is not used holds no threads.
class ThreadTaskPool final : public TaskPool {
 public:
  explicit ThreadTaskPool(Threads& threads, TaskPoolLimits limits = {},
                          std::string name = "blocking-pool");
  ~ThreadTaskPool() override;
  void submit(std::function<void()> task) override;
  void shutdown() override;
  // Workers alive now, running a task or waiting for one.
  std::size_t worker_count() const;

 private:
  void work(std::uint64_t id);
  void start_worker_locked();
  std::vector<std::unique_ptr<Thread>> take_retired_locked();

  Threads& threads_;
  const TaskPoolLimits limits_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::uint64_t, std::unique_ptr<Thread>> workers_;
  // Handles of workers that ended on their own; joined by the next caller.
  std::vector<std::unique_ptr<Thread>> retired_;
};

}  // namespace kova::platform::posix
