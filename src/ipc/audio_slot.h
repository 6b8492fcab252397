#pragma once
// One named part of the audio module state behind its own lock. A holder that left by
// an escaping failure poisons the lock for good: every later command is refused with
// "音频模块状态锁损坏：" and the slot's name, which the user sees.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "engine/poisonable_lock.h"

namespace kova::ipc {

// A long audio task's cancel flag, false when made: the command that starts the task
// keeps one copy, the task and the slot that names the task the others. Empty: none.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

inline constexpr const char* kAudioSlotPoisonedLead = "音频模块状态锁损坏：";

// "音频模块状态锁损坏：<name>".
std::string audio_slot_poisoned_text(std::string_view slot_name);

template <class T>
class AudioSlot {
 public:
  template <class... Args>
  explicit AudioSlot(std::string_view name, Args&&... initial) : name_(name), value_(std::forward<Args>(initial)...) {}
  AudioSlot(const AudioSlot&) = delete;
  AudioSlot& operator=(const AudioSlot&) = delete;

  std::string_view name() const { return name_; }
  bool poisoned() const { return mutex_.poisoned(); }

  // The value while its lock is held.
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    bool poisoned() const { return lock_.poisoned(); }

   private:
    friend class AudioSlot;
    Guard(audio::PoisonableMutex::HeldLock lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    audio::PoisonableMutex::HeldLock lock_;
    T* value_;
  };

  // Waits for the lock; a poisoned lock is let go at once and answers its text.
  Result<Guard> lock() {
    Guard guard(mutex_.hold(), value_);
    if (guard.poisoned()) return fail(audio_slot_poisoned_text(name_));
    return guard;
  }
  // Waits for the lock and keeps it even when poisoned: for the steps that only raise
  // flags, join threads or record a failure, which must go on whatever happened before.
  Guard lock_even_if_poisoned() { return Guard(mutex_.hold(), value_); }
  // Never waits: none while another holder has it.
  std::optional<Guard> try_lock() {
    auto held = mutex_.try_hold();
    if (!held) return std::nullopt;
    return Guard(std::move(*held), value_);
  }

 private:
  std::string_view name_;
  audio::PoisonableMutex mutex_;
  T value_;
};

template <class T>
using AudioSlotGuard = typename AudioSlot<T>::Guard;

// The slot's guard, or "音频模块状态锁损坏：" and the slot's name.
template <class T>
Result<AudioSlotGuard<T>> lock_audio_slot(AudioSlot<T>& slot) {
  return slot.lock();
}

}  // namespace kova::ipc
