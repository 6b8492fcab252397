#pragma once
// A command call's answer channel that records what it was answered, for tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace kova::testing {

class RecordingReply : public platform::shell::Reply {
 public:
  struct Answer {
    bool ok;
    std::string json;
  };
  bool resolve(std::string json_value) override { return record({true, std::move(json_value)}); }
  bool reject(std::string json_value) override { return record({false, std::move(json_value)}); }

  // Waits for the first answer. The bound only ends a test that would hang: a
  // sanitised build on a loaded machine takes seconds for a full tweak list.
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }
  std::size_t answer_count() {
    std::lock_guard lock(mutex_);
    return answers_.size() + refused_;
  }

 private:
  bool record(Answer a) {
    std::lock_guard lock(mutex_);
    if (!answers_.empty()) {
      ++refused_;  // a second answer is refused, and counted so tests can see it
      return false;
    }
    answers_.push_back(std::move(a));
    cv_.notify_all();
    return true;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
  std::size_t refused_ = 0;
};

inline platform::shell::CommandCall json_call(std::string name, std::string body,
                                              std::shared_ptr<RecordingReply> reply) {
  return {std::move(name), {platform::shell::CommandPayload::Kind::Json, std::move(body)}, std::move(reply), "main",
          "http://127.0.0.1:4242"};
}

}  // namespace kova::testing
