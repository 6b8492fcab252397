#pragma once
// The ntdll timer-resolution calls, reached through entry points the caller resolved
// with Libraries (NtQueryTimerResolution, NtSetTimerResolution). Values are in
// 100-ns units; the answers are NTSTATUS codes, as ntdll gives them.
#include <cstdint>

#include "platform/libraries.h"

namespace kova::platform {

namespace ntstatus {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kDllNotFound = 0xC0000135;
inline constexpr std::uint32_t kTimerResolutionNotSet = 0xC0000245;
// NT_SUCCESS: the status is not negative when read as a signed 32-bit value.
inline constexpr bool succeeded(std::uint32_t status) { return static_cast<std::int32_t>(status) >= 0; }
}  // namespace ntstatus

struct TimerResolutionQuery {
  std::uint32_t status = ntstatus::kSuccess;
  std::uint32_t maximum = 0;  // the coarsest resolution (MaximumTime)
  std::uint32_t minimum = 0;  // the finest resolution (MinimumTime)
  std::uint32_t current = 0;  // the resolution in force now (CurrentTime)
};

struct TimerResolutionSet {
  std::uint32_t status = ntstatus::kSuccess;
  std::uint32_t actual = 0;  // the resolution in force after the call (CurrentResolution)
};

class NtdllTimer {
 public:
  virtual ~NtdllTimer() = default;
  virtual TimerResolutionQuery query_timer_resolution(EntryPoint nt_query_timer_resolution) = 0;
  // A request belongs to the calling process: `set` true makes `desired` its request
  // (replacing an earlier one), false withdraws it.
  virtual TimerResolutionSet set_timer_resolution(EntryPoint nt_set_timer_resolution, std::uint32_t desired,
                                                  bool set) = 0;
};

}  // namespace kova::platform
