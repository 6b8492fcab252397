/*
 * Passes stamps between two threads through a queue and a closed flag, both guarded by one mutex,
 * with a condition variable waking the receiver.
 */
#include "measure/mouse/mouse_sample_channel.h"

namespace kova::measure {

void MouseSampleChannel::send(std::int64_t stamp) {
  {
    std::lock_guard lock(mutex_);
    stamps_.push_back(stamp);
  }
  ready_.notify_one();
}

void MouseSampleChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

MouseSampleChannel::Received MouseSampleChannel::receive(std::int64_t& stamp,
                                                         std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return !stamps_.empty() || closed_; });
  // The queue is looked at before the flag, so closing never discards stamps still waiting.
  if (!stamps_.empty()) {
    stamp = stamps_.front();
    stamps_.pop_front();
    return Received::sample;
  }
  return closed_ ? Received::closed : Received::timed_out;
}

}  // namespace kova::measure
