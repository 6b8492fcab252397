#pragma once
// A mutex that remembers a holder that left by an escaping failure (a guard
// destroyed while an exception unwinds through it): the lock is then poisoned for
// good, and each user decides what a poisoned lock gives (readers fail, writers
// skip).
#include <atomic>
#include <exception>
#include <mutex>

namespace kova::audio {

class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_.store(true, std::memory_order_release);
    }
    bool poisoned() const { return owner_.poisoned(); }

   private:
    PoisonableMutex& owner_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace kova::audio
