#pragma once
// Events to pages as Server-Sent Events: every open page stream gets every event,
// in the order they were published. Each event is one message whose data is
// {"event": <name>, "payload": <payload>}; pages tell events apart by that name.
//
// Every event carries an increasing id, and the most recent events are kept, so a
// page whose stream broke (a stall, a hidden window waking up) reconnects with the
// last id it saw and gets what it missed, in order, exactly once. When what it
// missed is no longer kept, it gets one resync event instead and re-reads its state:
// a page never has a silent gap.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kova::platform::shell {

// One SSE message: "id: N", then the data (a payload spread over several lines
// comes back joined by the page's EventSource exactly as sent), then a blank line.
std::string sse_frame(std::uint64_t id, std::string_view event, std::string_view payload_json);
// The same message without an id: the page's last event id stays what it was (for
// what a stream opens with, which is no event of the stream's own).
std::string sse_frame_without_id(std::string_view event, std::string_view payload_json);

// The control event that tells a page it missed events that are gone: re-read the state.
inline constexpr std::string_view kResyncControlEvent = "__kova:resync";

// How many recent events a stream keeps for pages that reconnect.
struct ReplayLimits {
  std::size_t events = 512;
  std::size_t bytes = 1u << 20;
};

class EventStream {
 public:
  class Subscription {
   public:
    Subscription() = default;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() {
      if (total_) *total_ -= bytes_;
    }
    struct Batch {
      // The frames due, joined; empty when nothing is due.
      std::string text;
      // The stream is over (the host closes, or this page fell too far behind).
      bool ended = false;
    };
    // Hands out what is queued without waiting; what was queued is always handed
    // out before the end is. When nothing is due, the waker (see on_ready) is armed.
    Batch take();
    // Waits up to `idle` for frames.
    Batch next(std::chrono::milliseconds idle);
    // `wake` runs (on the publishing thread, outside every lock) once after a take()
    // that found nothing, as soon as something is due or the stream ends.
    void on_ready(std::function<void()> wake);

   private:
    friend class EventStream;
    using Frame = std::shared_ptr<const std::string>;
    // Queues under the subscription's lock; answers the waker to call, if armed.
    std::function<void()> push(Frame frame);
    std::function<void()> finish();
    // Ends the stream and lets go of what it had queued: the page reconnects and
    // catches up from the kept events, or gets the resync.
    std::function<void()> cut();

    std::mutex mutex_;
    std::condition_variable ready_;
    // One event's frame is shared by every page it is queued for.
    std::deque<Frame> frames_;
    std::size_t bytes_ = 0;
    // What every page of the stream leaves unread, together.
    std::shared_ptr<std::atomic<std::size_t>> total_;
    bool ended_ = false;
    bool armed_ = false;
    std::function<void()> wake_;
  };

  // A page that leaves more than `max_backlog_bytes` unread is cut off, and while all
  // pages together leave more than `total_backlog_bytes` unread, the one furthest
  // behind is: its EventSource reconnects and catches up from the kept events (or
  // resyncs), and the host's memory stays bounded however many pages stop reading.
  explicit EventStream(std::size_t max_backlog_bytes = 8u << 20, ReplayLimits replay = {},
                       std::size_t total_backlog_bytes = 32u << 20)
      : max_backlog_bytes_(max_backlog_bytes), total_backlog_bytes_(total_backlog_bytes), replay_(replay) {}

  // A stream that starts with what the page missed since `last_event_id` (the
  // kept events after it, or one resync event), then the newest id (a frame with no
  // event), then the frames `opening` gives (raw SSE text without ids), then every
  // event published after them. `opening`
  // runs under the stream's lock, so a snapshot taken there is never older than an
  // event the stream goes on to send. Once the stream is closed, it starts ended.
  std::shared_ptr<Subscription> subscribe(std::optional<std::uint64_t> last_event_id,
                                          const std::function<std::vector<std::string>()>& opening);
  void unsubscribe(const std::shared_ptr<Subscription>& subscription);
  void publish(std::string_view event, std::string_view payload_json);
  // Ends every page's stream without closing: each page reconnects and catches up.
  void end_subscriptions();
  // Ends every stream; later subscriptions end at once.
  void close();
  std::size_t subscribers() const;

 private:
  struct Kept {
    std::uint64_t id;
    std::string frame;
  };
  // The frames a page that last saw `last_event_id` needs, under the stream's lock.
  std::vector<std::string> catch_up(std::uint64_t last_event_id) const;
  void keep(std::uint64_t id, const std::string& frame);
  static void run(const std::function<void()>& wake);

  // Under the stream's lock: cuts the pages furthest behind until the total fits.
  void cut_slowest(std::vector<std::function<void()>>& wakes);

  const std::size_t max_backlog_bytes_;
  const std::size_t total_backlog_bytes_;
  const ReplayLimits replay_;
  std::shared_ptr<std::atomic<std::size_t>> total_ = std::make_shared<std::atomic<std::size_t>>(0);
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::deque<Kept> kept_;
  std::size_t kept_bytes_ = 0;
  // The oldest id a reconnecting page can still be given (next_id_ while none is kept).
  std::uint64_t oldest_kept_ = 1;
  std::set<std::shared_ptr<Subscription>> subscriptions_;
};

}  // namespace kova::platform::shell
