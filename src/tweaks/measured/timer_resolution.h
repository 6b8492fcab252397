#pragma once
// The system timer resolution as this process sees and requests it: the ntdll calls
// (the library is loaded and freed around every call), the one function that changes
// the owned request, the operation guard and the target validation.
#include <cstdint>
#include <mutex>
#include <string>

#include "core/result.h"
#include "tweaks/tweak_context.h"

namespace kova::tweaks {

struct TimerResolutionValues {
  std::uint32_t first = 0;   // MaximumTime (coarsest)
  std::uint32_t second = 0;  // MinimumTime (finest)
  std::uint32_t current = 0;
  std::uint32_t finest() const { return first < second ? first : second; }
  std::uint32_t coarsest() const { return first < second ? second : first; }
};

Result<TimerResolutionValues> query_timer_resolution(platform::Platform& platform);
// The actual resolution, or the NTSTATUS of the failure.
std::expected<std::uint32_t, std::uint32_t> set_timer_resolution(platform::Platform& platform, std::uint32_t value,
                                                                 bool set);

OwnedTimerSnapshot read_owned_timer_request(TimerProcessState& state);
// want false releases the owned request; want true makes `value` the owned request.
Result<void> replace_timer_request(platform::Platform& platform, TimerProcessState& state, bool want,
                                   std::uint32_t value);

// Held for a whole timer operation; released when dropped.
using TimerOperationGuard = std::unique_lock<std::mutex>;
Result<TimerOperationGuard> begin_timer_operation(TimerProcessState& state, const std::string& operation);

// The target in 100-ns units, checked against the machine's legal range (ms).
Result<std::uint32_t> validate_timer_target(double target_ms, double min_ms, double max_ms);

}  // namespace kova::tweaks
