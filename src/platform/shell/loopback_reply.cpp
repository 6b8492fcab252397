/*
 * The first answer to take a slot's mutex is stored, wakes blocked waiters and runs the callback
 * on its own thread. The set of waiting slots has a separate mutex. Callbacks run with neither
 * lock held, so they may call back into the slot or the set.
 */
#include "platform/shell/loopback_reply.h"

#include <vector>

#include "json/writer.h"

namespace kova::platform::shell {

bool LoopbackReply::answer(bool resolved, std::string json_value) {
  std::function<void(const ReplyAnswer&)> then;
  {
    std::lock_guard lock(mutex_);
    if (answer_) return false;
    answer_ = ReplyAnswer{resolved, std::move(json_value)};
    // Taken under the lock that stores the answer: a racing when_answered() either left its
    // callback here in time or finds answer_ set and runs it itself.
    then.swap(then_);
  }
  answered_.notify_all();
  // answer_ is never written again, so it is read here without the lock.
  if (then) then(*answer_);
  return true;
}

void LoopbackReply::when_answered(std::function<void(const ReplyAnswer&)> then) {
  {
    std::lock_guard lock(mutex_);
    if (!answer_) {
      // Only one callback is kept; registering again before the answer replaces it.
      then_ = std::move(then);
      return;
    }
  }
  then(*answer_);
}

ReplyAnswer LoopbackReply::wait() {
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return answer_.has_value(); });
  return *answer_;
}

bool LoopbackReply::answered() const {
  std::lock_guard lock(mutex_);
  return answer_.has_value();
}

std::shared_ptr<LoopbackReply> PendingReplies::open() {
  std::lock_guard lock(mutex_);
  if (closed_) return nullptr;
  auto reply = std::make_shared<LoopbackReply>();
  waiting_.insert(reply);
  return reply;
}

void PendingReplies::done(const std::shared_ptr<LoopbackReply>& reply) {
  std::lock_guard lock(mutex_);
  waiting_.erase(reply);
}

void PendingReplies::close(const std::string& message) {
  std::vector<std::shared_ptr<LoopbackReply>> waiting;
  {
    std::lock_guard lock(mutex_);
    // Set together with the copy, so a concurrent open() is either in the copy or gets nullptr.
    closed_ = true;
    waiting.assign(waiting_.begin(), waiting_.end());
    waiting_.clear();
  }
  const std::string text = json::write_compact(json::Value(message));
  // A slot answered since the copy returns false here and keeps its first answer.
  for (const auto& reply : waiting) reply->reject(text);
}

}  // namespace kova::platform::shell
