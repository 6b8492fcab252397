#pragma once
// The unbounded channel that carries the probe thread's stamps to the measuring
// thread. The probe's sender closes the channel when it goes, which tells the
// measuring side that the probe has ended.
//
// The measuring side waits on the channel itself, never by sleeping on the
// platform clock: on the simulated machine a sleep moves the machine's time, which
// the probe's message wait follows.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace kova::measure {

class MouseSampleChannel {
 public:
  enum class Received { sample, timed_out, closed };

  void send(std::int64_t stamp);
  void close();
  // Waits up to `wait` for the next stamp; after the close, the stamps sent before
  // it still come first.
  Received receive(std::int64_t& stamp, std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::int64_t> stamps_;
  bool closed_ = false;
};

// The probe's end of the channel: closes it when destroyed.
class MouseSampleSender {
 public:
  explicit MouseSampleSender(std::shared_ptr<MouseSampleChannel> channel)
      : channel_(std::move(channel)) {}
  MouseSampleSender(MouseSampleSender&&) = default;
  MouseSampleSender& operator=(MouseSampleSender&&) = delete;
  MouseSampleSender(const MouseSampleSender&) = delete;
  ~MouseSampleSender() {
    if (channel_) channel_->close();
  }
  void send(std::int64_t stamp) { channel_->send(stamp); }

 private:
  std::shared_ptr<MouseSampleChannel> channel_;
};

}  // namespace kova::measure
