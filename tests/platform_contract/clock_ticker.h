#pragma once
// Moves the clock on while a case waits for something timed: on real time by
// sleeping, on a clock that moves only by what the program sleeps by the same sleeps.
#include <atomic>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace kova::contract {

class ClockTicker {
 public:
  explicit ClockTicker(platform::Platform& platform) : platform_(platform) {
    auto thread = platform.threads.spawn("contract-ticker", 0, [this] {
      while (!stop_) platform_.clock.sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_TRUE(thread);
    if (thread) thread_ = std::move(*thread);
  }
  ~ClockTicker() {
    stop_ = true;
    if (thread_) thread_->join();
  }
  ClockTicker(const ClockTicker&) = delete;
  ClockTicker& operator=(const ClockTicker&) = delete;

 private:
  platform::Platform& platform_;
  std::atomic<bool> stop_ = false;
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace kova::contract
