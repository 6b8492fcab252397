/*
 * Keeps at most one timer-resolution request per process in the machine state and derives the
 * resolution in force from those whose process still runs. Setting or withdrawing a request edits
 * that list and reports the result. The queries work it out anew on each call, so a process that
 * ends stops counting without any cleanup. The system-style calls consult the fault plan first;
 * the test calls do not.
 */
#include "platform/sim/timing/sim_process_areas.h"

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

// A smaller value is a finer tick, so the lowest live request wins and one coarser than the
// default changes nothing: with a default of 156250, requests of 200000 and 10000 give 10000.
std::uint32_t resolution_in_force(const MachineState& s) {
  std::uint32_t current = s.timer.default_resolution;
  for (const auto& r : s.timer.requests)
    if (runs(s, r.pid)) current = std::min(current, r.value);
  return current;
}

}  // namespace

std::uint32_t timer_resolution_in_force(const MachineState& state) { return resolution_in_force(state); }

// --- timer -----------------------------------------------------------------------

TimerResolutionQuery SimNtdllTimer::query_timer_resolution(EntryPoint entry) {
  if (entry.value == 0) return {ntstatus::kAccessViolation};
  if (auto code = machine_.faults().check("NtQueryTimerResolution")) return {*code};
  return machine_.with_state(kTimerAreas, [](const MachineState& s) {
    return TimerResolutionQuery{ntstatus::kSuccess, s.timer.maximum, s.timer.minimum, resolution_in_force(s)};
  });
}

TimerResolutionSet SimNtdllTimer::set_timer_resolution(EntryPoint entry, std::uint32_t desired, bool set) {
  if (entry.value == 0) return {ntstatus::kAccessViolation};
  // A planned failure returns before the state is touched, so an earlier request of this process
  // stays as it was.
  if (auto code = machine_.faults().check("NtSetTimerResolution")) return {*code};
  TimerResolutionSet out;
  const std::uint32_t self = machine_.self_pid();
  machine_.mutate(kTimerAreas, [&](MachineState& s) {
    // Dropping comes before the search, since erasing could invalidate the iterator found below.
    drop_dead_requests(s);
    auto mine = std::find_if(s.timer.requests.begin(), s.timer.requests.end(),
                             [&](const SimTimerRequest& r) { return r.pid == self; });
    if (set) {
      // The kernel keeps a request inside the supported range.
      const std::uint32_t value = std::clamp(desired, s.timer.minimum, s.timer.maximum);
      if (mine != s.timer.requests.end()) mine->value = value;
      else s.timer.requests.push_back({self, value});
    } else if (mine == s.timer.requests.end()) {
      out.status = ntstatus::kTimerResolutionNotSet;
    } else {
      s.timer.requests.erase(mine);
    }
    // Read after the change and over all live requests: asking for 10000 while another running
    // process holds 5000 reports 5000.
    out.actual = resolution_in_force(s);
  });
  return out;
}

// Replaces what the pid had asked for; an empty value only withdraws it. A pid that does not run
// may be given, but its request does not count meanwhile.
void SimNtdllTimer::outside_request(std::uint32_t pid, std::optional<std::uint32_t> value) {
  machine_.mutate(MachineArea::timer, [&](MachineState& s) {
    std::erase_if(s.timer.requests, [&](const SimTimerRequest& r) { return r.pid == pid; });
    if (value) s.timer.requests.push_back({pid, std::clamp(*value, s.timer.minimum, s.timer.maximum)});
  });
}

std::uint32_t SimNtdllTimer::current_resolution() {
  return machine_.with_state(kTimerAreas, [](const MachineState& s) { return resolution_in_force(s); });
}

std::optional<std::uint32_t> SimNtdllTimer::request_of(std::uint32_t pid) {
  return machine_.with_state(kTimerAreas, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    for (const auto& r : s.timer.requests)
      if (r.pid == pid && runs(s, pid)) return r.value;
    return std::nullopt;
  });
}

}  // namespace kova::platform::sim
