#pragma once
// The outcome of the last timed return of the main window from the tray that
// begin_window_return started: nothing before the first, then one record, pending
// until its task stores a latency or an error.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "json/json.h"

namespace kova::measure {

struct WindowReturnStatus {
  std::uint64_t sequence = 0;
  bool pending = false;
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::string> error;
  std::uint64_t captured_at_unix_ms = 0;

  static auto json_record() {
    using namespace json;
    using S = WindowReturnStatus;
    return record<S>("WindowReturnStatus", field("sequence", &S::sequence), field("pending", &S::pending),
                     optional_field("elapsed_ms", &S::elapsed_ms), optional_field("error", &S::error),
                     field("captured_at_unix_ms", &S::captured_at_unix_ms));
  }
};

// A latency in milliseconds, or why there is none.
using ReturnOutcome = std::variant<std::uint64_t, std::string>;

class WindowReturnState {
 public:
  // Begins return n+1 unless one is pending; answers its sequence, or nothing when
  // the pending one goes on.
  std::optional<std::uint64_t> begin(std::uint64_t now_unix_ms);
  // Stores the result of the pending return with this sequence; anything else is ignored.
  void complete(std::uint64_t sequence, const ReturnOutcome& result);
  std::optional<WindowReturnStatus> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::optional<WindowReturnStatus> record_;
};

}  // namespace kova::measure
