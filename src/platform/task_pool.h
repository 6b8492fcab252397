#pragma once
// The blocking pool: command work that waits on files, registry, processes or the
// network runs here, never on the main thread.
#include <functional>

namespace kova::platform {

class TaskPool {
 public:
  virtual ~TaskPool() = default;
  // Queues `task`; it runs on one of the pool's threads. Tasks queued after shutdown
  // are dropped.
  virtual void submit(std::function<void()> task) = 0;
  // Stops taking tasks, finishes the queued ones and joins the threads.
  virtual void shutdown() = 0;
};

}  // namespace kova::platform
