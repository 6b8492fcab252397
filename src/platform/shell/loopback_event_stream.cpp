#include "platform/shell/loopback_event_stream.h"

#include "json/value.h"
#include "json/writer.h"

namespace kova::platform::shell {

std::string sse_frame(std::uint64_t id, std::string_view event, std::string_view payload_json) {
  std::string message = "{\"event\":" + json::write_compact(json::Value(event)) + ",\"payload\":";
  message.append(payload_json.empty() ? std::string_view("null") : payload_json);
  message.push_back('}');

  std::string frame = "id: " + std::to_string(id) + "\n";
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

EventStream::Subscription::Batch EventStream::Subscription::next(std::chrono::milliseconds idle) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, idle, [&] { return ended_ || !frames_.empty(); });
  Batch batch;
  while (!frames_.empty()) {
    batch.text += frames_.front();
    frames_.pop_front();
  }
  bytes_ = 0;
  batch.ended = ended_ && batch.text.empty();
  return batch;
}

void EventStream::end(Subscription& subscription) {
  {
    std::lock_guard lock(subscription.mutex_);
    subscription.ended_ = true;
  }
  subscription.ready_.notify_all();
}

std::shared_ptr<EventStream::Subscription> EventStream::subscribe(
    const std::function<std::vector<std::string>()>& opening) {
  auto subscription = std::make_shared<Subscription>();
  std::lock_guard lock(mutex_);
  if (closed_) {
    subscription->ended_ = true;
    return subscription;
  }
  if (opening) {
    for (auto& frame : opening()) {
      subscription->bytes_ += frame.size();
      subscription->frames_.push_back(std::move(frame));
    }
  }
  subscriptions_.insert(subscription);
  return subscription;
}

void EventStream::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  {
    std::lock_guard lock(mutex_);
    subscriptions_.erase(subscription);
  }
  end(*subscription);
}

void EventStream::publish(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  if (closed_ || subscriptions_.empty()) return;
  // The id and the hand-out happen under one lock, so every page sees one order.
  const std::string frame = sse_frame(next_id_++, event, payload_json);
  for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
    Subscription& s = **it;
    bool overflow = false;
    {
      std::lock_guard sub_lock(s.mutex_);
      if (s.bytes_ + frame.size() > max_backlog_bytes_) {
        overflow = true;
      } else {
        s.bytes_ += frame.size();
        s.frames_.push_back(frame);
      }
    }
    if (overflow) {
      end(s);
      it = subscriptions_.erase(it);
      continue;
    }
    s.ready_.notify_one();
    ++it;
  }
}

void EventStream::close() {
  std::set<std::shared_ptr<Subscription>> ending;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ending.swap(subscriptions_);
  }
  for (const auto& s : ending) end(*s);
}

std::size_t EventStream::subscribers() const {
  std::lock_guard lock(mutex_);
  return subscriptions_.size();
}

}  // namespace kova::platform::shell
