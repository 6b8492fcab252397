#pragma once
// A mutex that remembers a holder that left by an escaping failure (a guard
// destroyed while an exception unwinds through it): the lock is then poisoned for
// good, and each user decides what a poisoned lock gives (readers fail, writers
// skip).
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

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

  // A guard that can be handed on (returned, kept in a result): the same poisoning
  // rule, judged against the failures under way when the lock was taken.
  class HeldLock {
   public:
    HeldLock(HeldLock&& other) noexcept = default;
    HeldLock& operator=(HeldLock&&) = delete;
    HeldLock(const HeldLock&) = delete;
    ~HeldLock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_.store(true, std::memory_order_release);
    }
    bool poisoned() const { return owner_->poisoned(); }

   private:
    friend class PoisonableMutex;
    HeldLock(PoisonableMutex& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }
  // Waits for the lock.
  HeldLock hold() { return HeldLock(*this, std::unique_lock<std::mutex>(mutex_)); }
  // Never waits: none while another holder has it.
  std::optional<HeldLock> try_hold() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return HeldLock(*this, std::move(lock));
  }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace kova::audio
