#include "games/runtime/write_attempts.h"

#include <limits>

namespace kova::games::runtime {

namespace {

constexpr std::uint64_t kWindowSeconds = 60;
constexpr std::uint64_t kSettleSeconds = 5;
constexpr std::size_t kContendedAttempts = 6;

std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

void drop_old_attempts(WriteAttemptWindow& window, std::uint64_t now) {
  while (!window.attempts.empty() && age(now, window.attempts.front()) >= kWindowSeconds) {
    window.attempts.pop_front();
  }
}

}  // namespace

WriteAttemptWindow new_write_attempt_window(std::uint64_t now) { return {std::nullopt, now, {now}}; }

ReassertDecision decide_reassert(WriteAttemptWindow& window, std::uint64_t now) {
  using Kind = ReassertDecision::Kind;
  drop_old_attempts(window, now);
  const bool contended = window.attempts.size() >= kContendedAttempts;
  if (!window.drift_since) {
    window.drift_since = now;
    return {Kind::wait};
  }
  if (age(now, *window.drift_since) < kSettleSeconds) return {Kind::wait};
  if (contended) {
    const std::uint64_t oldest = window.attempts.front();
    const std::uint64_t until = oldest > std::numeric_limits<std::uint64_t>::max() - kWindowSeconds
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : oldest + kWindowSeconds;
    return {Kind::contended, until};
  }
  if (!window.last_write) return {Kind::reassert};
  return age(now, *window.last_write) >= kSettleSeconds ? ReassertDecision{Kind::reassert} : ReassertDecision{Kind::wait};
}

void record_reassert_write(WriteAttemptWindow& window, std::uint64_t now) {
  drop_old_attempts(window, now);
  window.attempts.push_back(now);
  window.last_write = now;
}

}  // namespace kova::games::runtime
