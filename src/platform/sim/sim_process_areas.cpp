/*
 * Answers token, scheduling and timer-resolution calls for the running process. Elevation,
 * priority class, power throttling and timer requests live in the machine state, while open tokens
 * and thread priorities sit in maps local to each object and guarded by its own mutex. Calls that
 * stand for a Windows function ask the fault plan before they touch any of this, so an injected
 * failure leaves the state unchanged. Timer reads skip requests whose process no longer runs, so a
 * leftover request has no effect even before it is removed.
 */
#include "platform/sim/sim_process_areas.h"

#include <algorithm>

namespace kova::platform::sim {
namespace {

// The timer's requests count only for processes that run.
constexpr MachineAreas kTimerAreas = MachineArea::timer | MachineArea::processes;

bool runs(const MachineState& s, std::uint32_t pid) {
  return std::any_of(s.processes.begin(), s.processes.end(), [&](const SimProcess& p) { return p.pid == pid; });
}

// The requests of processes that still run; the others ended with their process.
void drop_dead_requests(MachineState& s) {
  std::erase_if(s.timer.requests, [&](const SimTimerRequest& r) { return !runs(s, r.pid); });
}

// Smaller is finer, and the default takes part in the minimum: with a default of 156250 and live
// requests of 200000 and 10000 the result is 10000, and the 200000 alone would leave 156250.
std::uint32_t resolution_in_force(const MachineState& s) {
  std::uint32_t current = s.timer.default_resolution;
  for (const auto& r : s.timer.requests)
    if (runs(s, r.pid)) current = std::min(current, r.value);
  return current;
}

}  // namespace

std::uint32_t timer_resolution_in_force(const MachineState& state) { return resolution_in_force(state); }

// --- token -----------------------------------------------------------------------

SysResult<TokenHandle> SimSecurity::open_current_process_token(std::uint32_t access) {
  if (auto code = machine_.faults().check("OpenProcessToken")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  // Numbers go up by 4 and are not handed out again, so a closed handle stays invalid instead of
  // naming a later token.
  const std::uintptr_t handle = next_handle_;
  next_handle_ += 4;
  tokens_[handle] = access;
  return TokenHandle{handle};
}

SysResult<std::uint32_t> SimSecurity::token_is_elevated(TokenHandle token) {
  if (auto code = machine_.faults().check("GetTokenInformation")) return sys_fail(*code);
  {
    // The block ends the lock before the machine is asked, so mutex_ is not held during that call.
    std::lock_guard lock(mutex_);
    const auto it = tokens_.find(token.value);
    if (it == tokens_.end()) return sys_fail(win32::kInvalidHandle);
    // A known handle opened without query access is told apart from an unknown one.
    if ((it->second & kTokenQuery) == 0) return sys_fail(win32::kAccessDenied);
  }
  // Elevation is read now, not when the token was opened, so a token opened before set_elevated
  // reports the new value.
  return machine_.self_elevated() ? 1u : 0u;
}

SysResult<void> SimSecurity::close_token(TokenHandle token) {
  if (auto code = machine_.faults().check("CloseHandle")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  // Closing the same handle twice erases nothing the second time and fails.
  if (tokens_.erase(token.value) == 0) return sys_fail(win32::kInvalidHandle);
  return {};
}

void SimSecurity::set_elevated(bool elevated) {
  machine_.change_self([&](SimProcess& p) { p.elevated = elevated; });
}

std::size_t SimSecurity::open_token_count() {
  std::lock_guard lock(mutex_);
  return tokens_.size();
}

// --- scheduling ------------------------------------------------------------------

SysResult<int> SimPriorities::current_thread_priority() {
  if (auto code = machine_.faults().check("GetThreadPriority")) return sys_fail(*code);
  std::lock_guard lock(mutex_);
  const auto it = thread_priorities_.find(std::this_thread::get_id());
  // A thread that has set no priority has no entry and reads as normal; the lookup adds none.
  return it == thread_priorities_.end() ? priority::kThreadNormal : it->second;
}

SysResult<void> SimPriorities::set_current_thread_priority(int value) {
  if (auto code = machine_.faults().check("SetThreadPriority")) return sys_fail(*code);
  // The accepted values are -2 to 2 and the two extremes, so 3 or -14 is refused before anything
  // is stored.
  const bool valid = (value >= -2 && value <= 2) || value == -15 || value == 15;
  if (!valid) return sys_fail(win32::kInvalidParameter);
  std::lock_guard lock(mutex_);
  thread_priorities_[std::this_thread::get_id()] = value;
  return {};
}

SysResult<std::uint32_t> SimPriorities::current_priority_class() {
  if (auto code = machine_.faults().check("GetPriorityClass")) return sys_fail(*code);
  const auto self = machine_.self_entry();
  // Without an entry of its own, as after the process has ended, the normal class is reported.
  return self ? self->priority_class : priority::kNormalClass;
}

SysResult<void> SimPriorities::set_current_priority_class(std::uint32_t priority_class) {
  if (auto code = machine_.faults().check("SetPriorityClass")) return sys_fail(*code);
  // The argument must equal one of these; a combination of two classes is refused.
  constexpr std::uint32_t kClasses[] = {priority::kNormalClass, priority::kIdleClass, priority::kHighClass,
                                        priority::kRealtimeClass, priority::kBelowNormalClass,
                                        priority::kAboveNormalClass};
  if (std::find(std::begin(kClasses), std::end(kClasses), priority_class) == std::end(kClasses))
    return sys_fail(win32::kInvalidParameter);
  machine_.change_self([&](SimProcess& p) { p.priority_class = priority_class; });
  return {};
}

SysResult<void> SimPriorities::set_current_power_throttling(const PowerThrottlingState& state) {
  if (auto code = machine_.faults().check("SetProcessInformation")) return sys_fail(*code);
  constexpr std::uint32_t kKnownMask = kPowerThrottlingExecutionSpeed | kPowerThrottlingIgnoreTimerResolution;
  // A state bit may be set only where the control mask has it too. Control with execution speed
  // alone and state with both known bits leaves the timer bit over, so the call is refused.
  if (state.version != kPowerThrottlingCurrentVersion || (state.control_mask & ~kKnownMask) ||
      (state.state_mask & ~state.control_mask))
    return sys_fail(win32::kInvalidParameter);
  machine_.change_self([&](SimProcess& p) {
    p.power_throttling_control = state.control_mask;
    p.power_throttling_state = state.state_mask;
  });
  return {};
}

// --- timer -----------------------------------------------------------------------

TimerResolutionQuery SimNtdllTimer::query_timer_resolution(EntryPoint entry) {
  // An absent entry point is answered before the fault plan is asked.
  if (entry.value == 0) return {ntstatus::kAccessViolation};
  if (auto code = machine_.faults().check("NtQueryTimerResolution")) return {*code};
  return machine_.with_state(kTimerAreas, [](const MachineState& s) {
    return TimerResolutionQuery{ntstatus::kSuccess, s.timer.maximum, s.timer.minimum, resolution_in_force(s)};
  });
}

TimerResolutionSet SimNtdllTimer::set_timer_resolution(EntryPoint entry, std::uint32_t desired, bool set) {
  if (entry.value == 0) return {ntstatus::kAccessViolation};
  if (auto code = machine_.faults().check("NtSetTimerResolution")) return {*code};
  TimerResolutionSet out;
  // This makes the process's entry if there is none yet. Without the entry, the request stored
  // below would not count as live.
  const std::uint32_t self = machine_.self_pid();
  machine_.mutate(kTimerAreas, [&](MachineState& s) {
    // Must come before the search: erasing moves elements and would invalidate `mine`.
    drop_dead_requests(s);
    auto mine = std::find_if(s.timer.requests.begin(), s.timer.requests.end(),
                             [&](const SimTimerRequest& r) { return r.pid == self; });
    // A process holds one request, so setting again replaces its value. With a range of 5000 to
    // 156250, asking for 1000 stores 5000. std::clamp needs the minimum to be no greater than the
    // maximum.
    if (set) {
      // The kernel keeps a request inside the supported range.
      const std::uint32_t value = std::clamp(desired, s.timer.minimum, s.timer.maximum);
      if (mine != s.timer.requests.end()) mine->value = value;
      else s.timer.requests.push_back({self, value});
    } else if (mine == s.timer.requests.end()) {
      // Withdrawing what was not requested changes nothing, yet the resolution in force is still
      // reported below.
      out.status = ntstatus::kTimerResolutionNotSet;
    } else {
      s.timer.requests.erase(mine);
    }
    // Computed after the change in the same transaction. If this process withdraws 5000 while
    // another live one holds 10000, the answer is 10000, provided the default is no finer.
    out.actual = resolution_in_force(s);
  });
  return out;
}

void SimNtdllTimer::outside_request(std::uint32_t pid, std::optional<std::uint32_t> value) {
  // Erasing first keeps one request per process and is all that a withdrawal does. The pid is not
  // checked against running processes; a request for one that does not run is stored but not
  // counted.
  machine_.mutate(MachineArea::timer, [&](MachineState& s) {
    std::erase_if(s.timer.requests, [&](const SimTimerRequest& r) { return r.pid == pid; });
    if (value) s.timer.requests.push_back({pid, std::clamp(*value, s.timer.minimum, s.timer.maximum)});
  });
}

std::uint32_t SimNtdllTimer::current_resolution() {
  return machine_.with_state(kTimerAreas, [](const MachineState& s) { return resolution_in_force(s); });
}

std::optional<std::uint32_t> SimNtdllTimer::request_of(std::uint32_t pid) {
  // A stored request whose process is gone reads as none, in line with resolution_in_force.
  return machine_.with_state(kTimerAreas, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    for (const auto& r : s.timer.requests)
      if (r.pid == pid && runs(s, pid)) return r.value;
    return std::nullopt;
  });
}

}  // namespace kova::platform::sim
