#include "storage/passing_hold.h"

#include <algorithm>

namespace kova::storage {
namespace {

bool is_passing_hold(const platform::SysError& error) {
  return error.code == platform::win32::kSharingViolation || error.code == platform::win32::kLockViolation ||
         error.code == platform::win32::kAccessDenied;
}

// 10, 20, 40 and 80 ms, then 100 ms at a time: most holds are over within the first
// waits, and one that outlasts the budget has been tried about a dozen times.
std::chrono::nanoseconds wait_after(std::uint32_t waits) {
  const auto doubled = std::chrono::milliseconds(10) * (1u << std::min<std::uint32_t>(waits, 4));
  return std::min<std::chrono::nanoseconds>(doubled, std::chrono::milliseconds(100));
}

}  // namespace

bool PassingHoldRetry::wait_for_retry(const platform::SysError& error) {
  if (!clock_ || !is_passing_hold(error)) return false;
  const std::uint64_t now = clock_->monotonic_ns();
  if (!first_failure_ns_) first_failure_ns_ = now;
  const auto waited = std::chrono::nanoseconds(now - *first_failure_ns_);
  const auto wait = wait_after(waits_);
  if (waited + wait > kPassingHoldBudget) return false;
  clock_->sleep_for(wait);
  ++waits_;
  return true;
}

}  // namespace kova::storage
