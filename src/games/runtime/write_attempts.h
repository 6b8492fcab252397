#pragma once
// The re-assert limiter of one applied value: a value changed from outside is written
// again only after the change has lasted 5 s, never sooner than 5 s after the previous
// write, and not at all while 6 writes fall within the last 60 s. Times are whole
// Unix seconds; a clock that steps back counts as no time passed.
#include <cstdint>
#include <deque>
#include <optional>

namespace kova::games::runtime {

struct WriteAttemptWindow {
  std::optional<std::uint64_t> drift_since;
  std::optional<std::uint64_t> last_write;
  std::deque<std::uint64_t> attempts;  // oldest first

  bool operator==(const WriteAttemptWindow&) const = default;
};

struct ReassertDecision {
  enum class Kind { wait, reassert, contended };
  Kind kind = Kind::wait;
  std::uint64_t contended_until = 0;  // only for contended

  bool operator==(const ReassertDecision&) const = default;
};

// The window right after the first successful write at `now`.
WriteAttemptWindow new_write_attempt_window(std::uint64_t now);

// One check that found the value changed from outside. Drops the attempts 60 s old and
// starts the drift clock on the first check.
ReassertDecision decide_reassert(WriteAttemptWindow& window, std::uint64_t now);

// What a caller does after each write on a reassert decision.
void record_reassert_write(WriteAttemptWindow& window, std::uint64_t now);

}  // namespace kova::games::runtime
