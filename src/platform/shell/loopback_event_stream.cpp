#include "platform/shell/loopback_event_stream.h"

#include "json/value.h"
#include "json/writer.h"

namespace kova::platform::shell {
namespace {

// A page that asks for nothing but the resync still learns the newest id, so a
// later reconnect asks from there.
std::string resync_frame(std::uint64_t newest_id) {
  return sse_frame(newest_id, kResyncControlEvent, "null");
}

}  // namespace

std::string sse_frame(std::uint64_t id, std::string_view event, std::string_view payload_json) {
  return "id: " + std::to_string(id) + "\n" + sse_frame_without_id(event, payload_json);
}

std::string sse_frame_without_id(std::string_view event, std::string_view payload_json) {
  std::string message = "{\"event\":" + json::write_compact(json::Value(event)) + ",\"payload\":";
  message.append(payload_json.empty() ? std::string_view("null") : payload_json);
  message.push_back('}');

  std::string frame;
  // SSE ends a line at CR, LF or CRLF; each line of the text becomes one data line.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = message.find_first_of("\r\n", start);
    frame += "data: ";
    frame.append(message, start, end == std::string::npos ? std::string::npos : end - start);
    frame.push_back('\n');
    if (end == std::string::npos) break;
    start =
        end +
        ((message[end] == '\r' && end + 1 < message.size() && message[end + 1] == '\n') ? 2 : 1);
  }
  frame.push_back('\n');
  return frame;
}

EventStream::Subscription::Batch EventStream::Subscription::take() {
  std::lock_guard lock(mutex_);
  Batch batch;
  while (!frames_.empty()) {
    batch.text += *frames_.front();
    frames_.pop_front();
  }
  if (total_) *total_ -= bytes_;
  bytes_ = 0;
  batch.ended = ended_ && batch.text.empty();
  armed_ = batch.text.empty() && !ended_;
  return batch;
}

EventStream::Subscription::Batch EventStream::Subscription::next(std::chrono::milliseconds idle) {
  {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, idle, [&] { return ended_ || !frames_.empty(); });
  }
  return take();
}

void EventStream::Subscription::on_ready(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

std::function<void()> EventStream::Subscription::push(Frame frame) {
  bytes_ += frame->size();
  if (total_) *total_ += frame->size();
  frames_.push_back(std::move(frame));
  ready_.notify_all();
  if (!armed_) return {};
  armed_ = false;
  return wake_;
}

std::function<void()> EventStream::Subscription::finish() {
  ended_ = true;
  ready_.notify_all();
  if (!armed_) return {};
  armed_ = false;
  return wake_;
}

std::function<void()> EventStream::Subscription::cut() {
  if (total_) *total_ -= bytes_;
  bytes_ = 0;
  std::deque<Frame>().swap(frames_);
  return finish();
}

void EventStream::run(const std::function<void()>& wake) {
  if (wake) wake();
}

std::vector<std::string> EventStream::catch_up(std::uint64_t last_event_id) const {
  const std::uint64_t newest = next_id_ - 1;
  if (last_event_id == newest) return {};
  // An id this stream never gave (another launch's) or one whose successors are
  // gone: what the page holds cannot be brought up to date event by event.
  if (last_event_id > newest || last_event_id + 1 < oldest_kept_) return {resync_frame(newest)};
  std::vector<std::string> frames;
  for (const Kept& k : kept_)
    if (k.id > last_event_id) frames.push_back(k.frame);
  return frames;
}

void EventStream::keep(std::uint64_t id, const std::string& frame) {
  kept_.push_back({id, frame});
  kept_bytes_ += frame.size();
  while (!kept_.empty() && (kept_.size() > replay_.events || kept_bytes_ > replay_.bytes)) {
    kept_bytes_ -= kept_.front().frame.size();
    kept_.pop_front();
  }
  oldest_kept_ = kept_.empty() ? next_id_ : kept_.front().id;
}

std::shared_ptr<EventStream::Subscription> EventStream::subscribe(
    std::optional<std::uint64_t> last_event_id,
    const std::function<std::vector<std::string>()>& opening) {
  auto subscription = std::make_shared<Subscription>();
  subscription->total_ = total_;
  std::lock_guard lock(mutex_);
  if (closed_) {
    subscription->ended_ = true;
    return subscription;
  }
  std::vector<std::string> frames;
  if (last_event_id) frames = catch_up(*last_event_id);
  // The page's last id becomes the newest one even when no event follows: a page
  // whose stream breaks before its first event then still asks for what it missed.
  frames.push_back("id: " + std::to_string(next_id_ - 1) + "\n\n");
  if (opening) {
    for (auto& frame : opening()) frames.push_back(std::move(frame));
  }
  {
    std::lock_guard sub_lock(subscription->mutex_);
    for (auto& frame : frames) (void)subscription->push(std::make_shared<const std::string>(std::move(frame)));
  }
  subscriptions_.insert(subscription);
  return subscription;
}

void EventStream::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  {
    std::lock_guard lock(mutex_);
    subscriptions_.erase(subscription);
  }
  std::function<void()> wake;
  {
    std::lock_guard sub_lock(subscription->mutex_);
    wake = subscription->finish();
  }
  run(wake);
}

void EventStream::publish(std::string_view event, std::string_view payload_json) {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // The id, the kept copy and the hand-out happen under one lock, so every page
    // sees one order and a reconnecting page's catch-up joins the live events
    // without a hole or a repeat.
    const std::uint64_t id = next_id_++;
    const auto frame = std::make_shared<const std::string>(sse_frame(id, event, payload_json));
    keep(id, *frame);
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
      Subscription& s = **it;
      std::lock_guard sub_lock(s.mutex_);
      if (s.bytes_ + frame->size() > max_backlog_bytes_) {
        wakes.push_back(s.cut());
        it = subscriptions_.erase(it);
        continue;
      }
      wakes.push_back(s.push(frame));
      ++it;
    }
    cut_slowest(wakes);
  }
  for (const auto& wake : wakes) run(wake);
}

void EventStream::cut_slowest(std::vector<std::function<void()>>& wakes) {
  while (*total_ > total_backlog_bytes_ && !subscriptions_.empty()) {
    auto slowest = subscriptions_.begin();
    std::size_t most = 0;
    for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
      std::lock_guard sub_lock((*it)->mutex_);
      if ((*it)->bytes_ > most) {
        most = (*it)->bytes_;
        slowest = it;
      }
    }
    // What is left unread belongs to pages already gone from the stream (a page that
    // ended reads its rest or drops it): nobody here to cut.
    if (most == 0) return;
    {
      std::lock_guard sub_lock((*slowest)->mutex_);
      wakes.push_back((*slowest)->cut());
    }
    subscriptions_.erase(slowest);
  }
}

void EventStream::end_subscriptions() {
  std::set<std::shared_ptr<Subscription>> ending;
  {
    std::lock_guard lock(mutex_);
    ending.swap(subscriptions_);
  }
  for (const auto& s : ending) {
    std::function<void()> wake;
    {
      std::lock_guard sub_lock(s->mutex_);
      wake = s->finish();
    }
    run(wake);
  }
}

void EventStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  end_subscriptions();
}

std::size_t EventStream::subscribers() const {
  std::lock_guard lock(mutex_);
  return subscriptions_.size();
}

}  // namespace kova::platform::shell
