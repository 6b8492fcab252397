#include "platform/shell/bounded_thread.h"

namespace kova::platform::shell {

void BoundedThread::start(std::function<void()> body) {
  end_ = std::make_shared<End>();
  thread_ = std::thread([end = end_, body = std::move(body)] {
    body();
    std::lock_guard lock(end->mutex);
    end->reached = true;
    end->changed.notify_all();
  });
}

bool BoundedThread::end_within(std::chrono::nanoseconds bound) {
  if (!thread_.joinable()) return false;
  bool ended = false;
  {
    std::unique_lock lock(end_->mutex);
    ended = end_->changed.wait_for(lock, bound, [this] { return end_->reached; });
  }
  if (!ended) {
    thread_.detach();
    return false;
  }
  thread_.join();
  return true;
}

}  // namespace kova::platform::shell
