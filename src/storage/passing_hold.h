#pragma once
// A file that a virus scanner, an indexer or a sync client opens for a moment after
// another program wrote it: while they hold it, a rename over it, a new file beside it
// or its removal fails with a sharing violation, a lock violation or access denied.
// Those failures are tried again after short waits on the machine's clock, for about
// a second in all (one budget for every step of one document write); every other
// failure, and the last one once the budget is spent, is answered as it came.
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/clock.h"
#include "platform/sys_error.h"

namespace kova::storage {

// The whole time one document write waits for held files.
inline constexpr std::chrono::milliseconds kPassingHoldBudget{1000};

class PassingHoldRetry {
 public:
  // Without a clock nothing is waited for: each step has one attempt.
  explicit PassingHoldRetry(platform::Clock* clock) : clock_(clock) {}

  // `attempt` returns a SysResult; it is called again while it fails with a code a
  // passing hold explains and the budget lasts.
  template <class Attempt>
  auto run(Attempt&& attempt) -> decltype(attempt()) {
    for (;;) {
      auto outcome = attempt();
      if (outcome || !wait_for_retry(outcome.error())) return outcome;
    }
  }

 private:
  // Waits before the next attempt; false when `error` is not a hold or the budget is spent.
  bool wait_for_retry(const platform::SysError& error);

  platform::Clock* clock_;
  std::optional<std::uint64_t> first_failure_ns_;
  std::uint32_t waits_ = 0;
};

}  // namespace kova::storage
