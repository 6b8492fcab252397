/*
 * Drains queued work one item at a time through a single runner job.
 */
#include "app/serial_work.h"

namespace kova::app {

void SerialWork::submit(std::function<void()> work, const Runner& runner) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    if (draining_) return;
    draining_ = true;
  }
  runner([self = shared_from_this()] { self->drain(); });
}

void SerialWork::drain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      // Emptiness and the flag change under one lock, so a concurrent submit either gets drained
      // here or starts a new job.
      if (queue_.empty()) {
        draining_ = false;
        return;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace kova::app
