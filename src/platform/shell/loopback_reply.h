#pragma once
// The answer slot of one command call carried over HTTP: the command answers it now
// or later from any thread, and the answer goes on to the page. It takes exactly one
// answer; whoever comes second (a late command, or the host closing) is refused.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/shell.h"

namespace kova::platform::shell {

struct ReplyAnswer {
  bool resolved = false;
  // The command's JSON value (resolved) or the reject value, a JSON string as a rule.
  std::string json_value;
};

class LoopbackReply final : public Reply {
 public:
  bool resolve(std::string json_value) override { return answer(true, std::move(json_value)); }
  bool reject(std::string json_value) override { return answer(false, std::move(json_value)); }
  // `then` runs once with the one answer: at once when it exists, else on the
  // answering thread. There is deliberately no time limit: a timeout would be a
  // second answer racing the command's own.
  void when_answered(std::function<void(const ReplyAnswer&)> then);
  // Blocks until the one answer exists.
  ReplyAnswer wait();
  bool answered() const;

 private:
  bool answer(bool resolved, std::string json_value);

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<ReplyAnswer> answer_;
  std::function<void(const ReplyAnswer&)> then_;
};

// The calls still waiting for their answer, so that a closing host can answer them
// itself (its request threads must end) without ever answering a call twice.
class PendingReplies {
 public:
  // A new slot, or nullptr once closed (the call is refused before it runs).
  std::shared_ptr<LoopbackReply> open();
  void done(const std::shared_ptr<LoopbackReply>& reply);
  // Rejects every waiting call with `message` and refuses new ones.
  void close(const std::string& message);

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::set<std::shared_ptr<LoopbackReply>> waiting_;
};

}  // namespace kova::platform::shell
