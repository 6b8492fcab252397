/*
 * Serves queued bytes once and in order, then draws on another Random when the queue runs dry; one
 * mutex guards the queue and the fallback call alike.
 */
#pragma once
#include <deque>
#include <mutex>

#include "platform/random.h"

namespace kova::platform::sim {

// Random bytes that tests can script: queued bytes come first, then the fallback.
class ScriptedRandom final : public Random {
 public:
  explicit ScriptedRandom(Random& fallback) : fallback_(fallback) {}
  void fill(std::span<std::uint8_t> out) override {
    std::lock_guard lock(mutex_);
    std::size_t i = 0;
    for (; i < out.size() && !queued_.empty(); ++i) {
      out[i] = queued_.front();
      queued_.pop_front();
    }
    // With 3 bytes queued and 8 asked for, the queue gives out[0] to out[2] and the fallback the
    // last 5.
    if (i < out.size()) fallback_.fill(out.subspan(i));
  }
  void clear_queue() {
    std::lock_guard lock(mutex_);
    queued_.clear();
  }
  void queue(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
  }

 private:
  Random& fallback_;
  std::mutex mutex_;
  std::deque<std::uint8_t> queued_;
};

}  // namespace kova::platform::sim
