#pragma once
// A bounded channel between engine threads: a fixed ring of slots made at creation
// (sending and receiving never allocate), any number of senders and one receiver.
// Every wait goes through the platform's monitor, so the scheduler clock sees it.
//
// The channel is closed for the receiver once every sender is gone (closed or
// destroyed) and nothing is left to take: what was sent before is still received.
// It is closed for the senders once the receiver is gone; what it still held is
// then dropped. "closed" is always told apart from "empty" and "full".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/waits.h"

namespace kova::audio {

enum class SendStatus { sent, full, closed };
enum class ReceiveError { empty, closed, timed_out };

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

namespace detail {

template <class T>
struct ChannelCore {
  ChannelCore(platform::Waits& waits, std::size_t capacity, const std::string& name)
      : monitor(waits.create_monitor(name)), slots(capacity == 0 ? 1 : capacity) {}

  bool full() const { return count == slots.size(); }
  void put(T& value) {
    slots[(head + count) % slots.size()].emplace(std::move(value));
    ++count;
  }
  T take() {
    T value = std::move(*slots[head]);
    slots[head].reset();
    head = (head + 1) % slots.size();
    --count;
    return value;
  }
  SendStatus offer(T& value) {
    if (!receiver_alive) return SendStatus::closed;
    if (full()) return SendStatus::full;
    put(value);
    monitor->notify_all();
    return SendStatus::sent;
  }
  std::expected<T, ReceiveError> poll() {
    if (count > 0) {
      T value = take();
      monitor->notify_all();
      return value;
    }
    return std::unexpected(senders == 0 ? ReceiveError::closed : ReceiveError::empty);
  }
  void drop_sender() {
    std::unique_lock lock(*monitor);
    if (--senders == 0) monitor->notify_all();
  }
  void drop_receiver() {
    std::unique_lock lock(*monitor);
    receiver_alive = false;
    for (auto& slot : slots) slot.reset();
    count = 0;
    monitor->notify_all();
  }

  std::unique_ptr<platform::Monitor> monitor;
  std::vector<std::optional<T>> slots;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : core_(other.core_) {
    if (core_) {
      std::unique_lock lock(*core_->monitor);
      ++core_->senders;
    }
  }
  ChannelSender(ChannelSender&& other) noexcept : core_(std::move(other.core_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    close();
    core_ = std::move(other.core_);
    return *this;
  }
  ~ChannelSender() { close(); }

  // Sends without waiting. `value` is moved from only when it was sent.
  SendStatus try_send(T& value) {
    if (!core_) return SendStatus::closed;
    std::unique_lock lock(*core_->monitor);
    return core_->offer(value);
  }
  // Sends, waiting while the channel is full: sent, or closed (value left as it was).
  SendStatus send(T& value) {
    if (!core_) return SendStatus::closed;
    std::unique_lock lock(*core_->monitor);
    for (;;) {
      const SendStatus status = core_->offer(value);
      if (status != SendStatus::full) return status;
      core_->monitor->wait();
    }
  }
  // This sender is done; once every sender is, the receiver sees "closed".
  void close() {
    if (auto core = std::move(core_)) core->drop_sender();
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_bounded_channel(platform::Waits&,
                                                                              std::size_t,
                                                                              const std::string&);
  explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~ChannelReceiver() { close(); }

  // Takes the oldest value without waiting: empty, or closed.
  std::expected<T, ReceiveError> try_recv() {
    if (!core_) return std::unexpected(ReceiveError::closed);
    std::unique_lock lock(*core_->monitor);
    return core_->poll();
  }
  // Waits for a value: closed once every sender is gone and nothing is left.
  std::expected<T, ReceiveError> recv() {
    if (!core_) return std::unexpected(ReceiveError::closed);
    std::unique_lock lock(*core_->monitor);
    for (;;) {
      auto value = core_->poll();
      if (value || value.error() == ReceiveError::closed) return value;
      core_->monitor->wait();
    }
  }
  // As recv, until the monotonic reading reaches `deadline_ns`: then timed_out.
  std::expected<T, ReceiveError> recv_until(std::uint64_t deadline_ns) {
    if (!core_) return std::unexpected(ReceiveError::closed);
    std::unique_lock lock(*core_->monitor);
    for (;;) {
      auto value = core_->poll();
      if (value || value.error() == ReceiveError::closed) return value;
      if (!core_->monitor->wait_until(deadline_ns)) {
        value = core_->poll();
        if (value || value.error() == ReceiveError::closed) return value;
        return std::unexpected(ReceiveError::timed_out);
      }
    }
  }
  // The receiver is done: senders see "closed" and what the channel held is dropped.
  void close() {
    if (auto core = std::move(core_)) core->drop_receiver();
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_bounded_channel(platform::Waits&,
                                                                              std::size_t,
                                                                              const std::string&);
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A channel of `capacity` slots (at least 1); `name` names its waits on the clock.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(platform::Waits& waits,
                                                                     std::size_t capacity,
                                                                     const std::string& name) {
  auto core = std::make_shared<detail::ChannelCore<T>>(waits, capacity, name);
  return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace kova::audio
