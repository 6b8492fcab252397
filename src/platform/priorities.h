#pragma once
// Scheduling priorities: a process's priority class (GetPriorityClass /
// SetPriorityClass) and a thread's priority (GetThreadPriority / SetThreadPriority),
// on handles or on the running process and its calling thread, and the running
// process's power throttling (SetProcessInformation with ProcessPowerThrottling).
#include <cstdint>

#include "platform/processes.h"
#include "platform/sys_error.h"

namespace kova::platform {

namespace priority {
inline constexpr int kThreadIdle = -15;
inline constexpr int kThreadLowest = -2;
inline constexpr int kThreadBelowNormal = -1;
inline constexpr int kThreadNormal = 0;
inline constexpr int kThreadAboveNormal = 1;
inline constexpr int kThreadHighest = 2;
inline constexpr int kThreadTimeCritical = 15;

inline constexpr std::uint32_t kNormalClass = 0x20;
inline constexpr std::uint32_t kIdleClass = 0x40;
inline constexpr std::uint32_t kHighClass = 0x80;
inline constexpr std::uint32_t kRealtimeClass = 0x100;
inline constexpr std::uint32_t kBelowNormalClass = 0x4000;
inline constexpr std::uint32_t kAboveNormalClass = 0x8000;
}  // namespace priority

// PROCESS_POWER_THROTTLING_STATE (12 bytes).
inline constexpr std::uint32_t kPowerThrottlingCurrentVersion = 1;
inline constexpr std::uint32_t kPowerThrottlingExecutionSpeed = 0x1;
inline constexpr std::uint32_t kPowerThrottlingIgnoreTimerResolution = 0x4;
struct PowerThrottlingState {
  std::uint32_t version = kPowerThrottlingCurrentVersion;
  std::uint32_t control_mask = 0;
  std::uint32_t state_mask = 0;
  bool operator==(const PowerThrottlingState&) const = default;
};

class Priorities {
 public:
  virtual ~Priorities() = default;
  virtual SysResult<int> current_thread_priority() = 0;
  virtual SysResult<void> set_current_thread_priority(int priority) = 0;
  virtual SysResult<std::uint32_t> current_priority_class() = 0;
  virtual SysResult<void> set_current_priority_class(std::uint32_t priority_class) = 0;
  virtual SysResult<void> set_current_power_throttling(const PowerThrottlingState& state) = 0;

  // On a handle with the query-limited right (reads) or the set right (writes;
  // limited set for threads). A realtime class asked for without
  // SeIncreaseBasePriorityPrivilege enabled in the caller's token becomes high, and
  // the call still succeeds, as on Windows.
  virtual SysResult<std::uint32_t> priority_class(ProcessHandle process) = 0;
  virtual SysResult<void> set_priority_class(ProcessHandle process, std::uint32_t priority_class) = 0;
  virtual SysResult<int> thread_priority(ThreadHandle thread) = 0;
  virtual SysResult<void> set_thread_priority(ThreadHandle thread, int priority) = 0;
};

}  // namespace kova::platform
