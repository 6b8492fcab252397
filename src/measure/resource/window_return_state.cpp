#include "measure/resource/window_return_state.h"

namespace kova::measure {

std::optional<std::uint64_t> WindowReturnState::begin(std::uint64_t now_unix_ms) {
  std::lock_guard lock(mutex_);
  if (record_ && record_->pending) return std::nullopt;
  const std::uint64_t sequence = record_ ? record_->sequence + 1 : 1;
  record_ = WindowReturnStatus{.sequence = sequence, .pending = true, .captured_at_unix_ms = now_unix_ms};
  return sequence;
}

void WindowReturnState::complete(std::uint64_t sequence, const ReturnOutcome& result) {
  std::lock_guard lock(mutex_);
  if (!record_ || record_->sequence != sequence || !record_->pending) return;
  record_->pending = false;
  if (const auto* ms = std::get_if<std::uint64_t>(&result))
    record_->elapsed_ms = *ms;
  else
    record_->error = std::get<std::string>(result);
}

std::optional<WindowReturnStatus> WindowReturnState::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace kova::measure
