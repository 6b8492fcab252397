#pragma once
// Events to pages as Server-Sent Events: every open page stream gets every event,
// in the order they were published. Each event is one message whose data is
// {"event": <name>, "payload": <payload>}; pages tell events apart by that name.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform::shell {

// One SSE message: "id: N", then the data (a payload spread over several lines
// comes back joined by the page's EventSource exactly as sent), then a blank line.
std::string sse_frame(std::uint64_t id, std::string_view event, std::string_view payload_json);

class EventStream {
 public:
  class Subscription {
   public:
    struct Batch {
      // The frames due, joined; empty when `idle` passed with nothing to send.
      std::string text;
      // The stream is over (the host closes, or this page fell too far behind).
      bool ended = false;
    };
    // Waits up to `idle` for frames; what was queued is always handed out before
    // the end is.
    Batch next(std::chrono::milliseconds idle);

   private:
    friend class EventStream;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> frames_;
    std::size_t bytes_ = 0;
    bool ended_ = false;
  };

  // A page that leaves more than `max_backlog_bytes` unread is cut off; its
  // EventSource reconnects, and the host's memory stays bounded.
  explicit EventStream(std::size_t max_backlog_bytes = 8u << 20)
      : max_backlog_bytes_(max_backlog_bytes) {}

  // A stream that starts with the frames `opening` gives (raw SSE text) and then has
  // every event published after them. `opening` runs under the stream's lock, so a
  // snapshot taken there is never older than an event the stream goes on to send.
  // Once the stream is closed, it starts ended.
  std::shared_ptr<Subscription> subscribe(const std::function<std::vector<std::string>()>& opening);
  void unsubscribe(const std::shared_ptr<Subscription>& subscription);
  void publish(std::string_view event, std::string_view payload_json);
  // Ends every stream; later subscriptions end at once.
  void close();
  std::size_t subscribers() const;

 private:
  static void end(Subscription& subscription);

  const std::size_t max_backlog_bytes_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::set<std::shared_ptr<Subscription>> subscriptions_;
};

}  // namespace kova::platform::shell
