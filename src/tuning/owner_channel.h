#pragma once
// A one-way channel between two threads: unbounded, one sending end and one receiving
// end, each owned by one thread. Letting the sending end go closes the channel (the
// receiver sees that once the messages sent before are taken); letting the receiving
// end go makes every later send fail. The receiver can wait without limit, or until a
// deadline on the platform's monotonic clock, and tells a closed channel from a
// deadline that passed.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/clock.h"

namespace kova::tuning {

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

template <class T>
class ChannelState {
  friend class ChannelSender<T>;
  friend class ChannelReceiver<T>;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> messages;
  bool sender_gone = false;
  bool receiver_gone = false;
};

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ChannelSender() { close(); }

  // False when the receiving end is gone: the message is dropped.
  bool send(T message) {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->messages.push_back(std::move(message));
    state_->changed.notify_all();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
    state_->changed.notify_all();
  }
  std::shared_ptr<ChannelState<T>> state_;
};

// What a wait on the receiving end ended with.
enum class Received { message, closed, deadline };

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) = delete;
  ~ChannelReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // The next message, waiting without limit; none once the channel is closed and
  // drained.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->messages.empty() || state_->sender_gone; });
    return take(lock);
  }

  // The next message, or the channel's close, or the monotonic clock reaching
  // `deadline_ns`, whichever comes first.
  std::pair<Received, std::optional<T>> receive_until(platform::Clock& clock,
                                                      std::uint64_t deadline_ns) {
    std::unique_lock lock(state_->mutex);
    const bool woke = clock.wait_until(lock, state_->changed, deadline_ns, [&] {
      return !state_->messages.empty() || state_->sender_gone;
    });
    if (!woke) return {Received::deadline, std::nullopt};
    auto message = take(lock);
    return {message ? Received::message : Received::closed, std::move(message)};
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->messages.empty()) return std::nullopt;
    T message = std::move(state_->messages.front());
    state_->messages.pop_front();
    return message;
  }
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto state = std::make_shared<ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace kova::tuning
