/*
 * Reads and writes priority classes, thread priorities and the running process's power throttling
 * in the machine's state. Public calls ask the fault plan first, then resolve the handle or the
 * running process, then work on its record. Writes through write_class and write_thread need a
 * target that still runs, while reads by handle go by identity and also find ended targets whose
 * record is kept. The calls on handles and on the running process meet in those two writers, so
 * both obey the same checks.
 */
#include "platform/sim/processes/sim_priorities.h"

#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

constexpr std::uint32_t kIncreaseBasePriorityLuid = 14;

}  // namespace

SimHandle SimPriorities::own_thread() { return self_.own_thread(); }

// The value is checked before the target, so a bad class for an ended process answers
// kInvalidParameter, not kAccessDenied. A realtime request without the privilege is stored as high
// and still succeeds, so a later read gives kHighClass.
SysResult<void> SimPriorities::write_class(std::uint32_t pid, std::uint64_t creation, std::uint32_t value) {
  if (!valid_priority_class(value)) return sys_fail(win32::kInvalidParameter);
  // Realtime needs the privilege enabled; without it Windows quietly gives high.
  if (value == priority::kRealtimeClass && !token_.enabled(kIncreaseBasePriorityLuid)) value = priority::kHighClass;
  const std::uint64_t now = self_.now();
  bool written = false;
  self_.machine().mutate(MachineArea::processes, [&](MachineState& s) {
    SimProcess* p = find_running(s, pid, now);
    if (!p || p->creation_filetime != creation) return;
    p->priority_class = value;
    written = true;
  });
  // A process that ended takes no more settings.
  if (!written) return sys_fail(win32::kAccessDenied);
  return {};
}

SysResult<void> SimPriorities::write_thread(const SimHandle& h, int value) {
  const std::uint64_t now = self_.now();
  std::optional<std::uint32_t> failure;
  self_.machine().mutate(MachineArea::processes, [&](MachineState& s) {
    SimProcess* p = find_running(s, h.pid, now);
    // find_thread goes by id and creation time alone and can return an ended thread, which is why
    // thread_runs is asked below.
    SimThread* t = p && p->creation_filetime == h.process_creation ? find_thread(*p, h.tid, h.thread_creation) : nullptr;
    if (!t || !thread_runs(*p, *t, now)) {
      failure = win32::kAccessDenied;
      return;
    }
    // The permitted range depends on the process's class, so the value is checked against the
    // record inside the transaction: 5 is refused in a normal process and accepted in a realtime
    // one.
    if (!valid_thread_priority(value, p->priority_class)) {
      failure = win32::kInvalidParameter;
      return;
    }
    // A pinned thread accepts a valid value but keeps its pinned one: pinned at 1, a request for 2
    // succeeds and stores 1.
    t->priority = t->pinned_priority.value_or(value);
  });
  if (failure) return sys_fail(*failure);
  return {};
}

SysResult<std::uint32_t> SimPriorities::priority_class(ProcessHandle process) {
  if (auto code = self_.machine().faults().check("GetPriorityClass")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  auto value = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    // find_instance also searches the ended processes, so a handle still reads the last class
    // after its process ended. Once that record is dropped, the answer is kInvalidHandle.
    if (const SimProcess* p = find_instance(s, h->pid, h->process_creation)) return p->priority_class;
    return std::nullopt;
  });
  if (!value) return sys_fail(win32::kInvalidHandle);
  return *value;
}

SysResult<void> SimPriorities::set_priority_class(ProcessHandle process, std::uint32_t value) {
  if (auto code = self_.machine().faults().check("SetPriorityClass")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessSetInformation);
  if (!h) return std::unexpected(h.error());
  return write_class(h->pid, h->process_creation, value);
}

SysResult<int> SimPriorities::thread_priority(ThreadHandle thread) {
  if (auto code = self_.machine().faults().check("GetThreadPriority")) return sys_fail(*code);
  auto h = self_.thread_handle(thread, kThreadQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  auto value = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<int> {
    const ThreadPlace place = find_thread_instance(s, h->pid, h->process_creation, h->tid, h->thread_creation);
    if (!place.thread) return std::nullopt;
    return place.thread->priority;
  });
  if (!value) return sys_fail(win32::kInvalidHandle);
  return *value;
}

SysResult<void> SimPriorities::set_thread_priority(ThreadHandle thread, int value) {
  if (auto code = self_.machine().faults().check("SetThreadPriority")) return sys_fail(*code);
  auto h = self_.thread_handle(thread, kThreadSetLimitedInformation);
  if (!h) return std::unexpected(h.error());
  return write_thread(*h, value);
}

SysResult<int> SimPriorities::current_thread_priority() {
  if (auto code = self_.machine().faults().check("GetThreadPriority")) return sys_fail(*code);
  const SimHandle h = own_thread();
  return self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) {
    const ThreadPlace place = find_thread_instance(s, h.pid, h.process_creation, h.tid, h.thread_creation);
    // A calling thread that the state does not list reads as normal priority instead of failing.
    return place.thread ? place.thread->priority : priority::kThreadNormal;
  });
}

SysResult<void> SimPriorities::set_current_thread_priority(int value) {
  if (auto code = self_.machine().faults().check("SetThreadPriority")) return sys_fail(*code);
  const SimHandle h = own_thread();
  // A machine without the own process listed still checks the value.
  if (h.pid == 0) {
    // With no record to take a class from, the normal class's range applies: 2 passes and 6 is
    // refused. An accepted value is stored nowhere.
    if (!valid_thread_priority(value, priority::kNormalClass)) return sys_fail(win32::kInvalidParameter);
    return {};
  }
  return write_thread(h, value);
}

SysResult<std::uint32_t> SimPriorities::current_priority_class() {
  if (auto code = self_.machine().faults().check("GetPriorityClass")) return sys_fail(*code);
  const auto own = self_.machine().self_entry();
  return own ? own->priority_class : priority::kNormalClass;
}

SysResult<void> SimPriorities::set_current_priority_class(std::uint32_t value) {
  if (auto code = self_.machine().faults().check("SetPriorityClass")) return sys_fail(*code);
  const auto own = self_.machine().self_entry();
  // Without an own entry the value is checked but not stored, and current_priority_class goes on
  // answering kNormalClass.
  if (!own) return valid_priority_class(value) ? SysResult<void>{} : sys_fail(win32::kInvalidParameter);
  return write_class(own->pid, own->creation_filetime, value);
}

SysResult<void> SimPriorities::set_current_power_throttling(const PowerThrottlingState& state) {
  if (auto code = self_.machine().faults().check("SetProcessInformation")) return sys_fail(*code);
  constexpr std::uint32_t kKnownMask = kPowerThrottlingExecutionSpeed | kPowerThrottlingIgnoreTimerResolution;
  // A state bit counts only where the control mask claims it, so a state bit set under a control
  // mask of 0 is refused, while a control bit with its state bit clear is accepted and records the
  // setting as off.
  if (state.version != kPowerThrottlingCurrentVersion || (state.control_mask & ~kKnownMask) ||
      (state.state_mask & ~state.control_mask))
    return sys_fail(win32::kInvalidParameter);
  self_.machine().change_self([&](SimProcess& p) {
    p.power_throttling_control = state.control_mask;
    p.power_throttling_state = state.state_mask;
  });
  return {};
}

}  // namespace kova::platform::sim
