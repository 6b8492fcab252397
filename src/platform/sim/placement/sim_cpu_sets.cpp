/*
 * Answers CPU Set and affinity calls from the simulated machine's state. A call that can fail
 * consults its named fault first, then resolves the handle with the access right it needs, and
 * then looks up the process or thread in the state. Setters validate ids or masks against the
 * processor topology in the same state change that stores them. Restricting the current thread to
 * a single CPU Set also updates the running process's pace, which the timing model uses.
 */
#include "platform/sim/placement/sim_cpu_sets.h"

#include "platform/sim/processes/sim_handle_changes.h"
#include "platform/sim/processes/sim_process_model.h"
#include "platform/sim/placement/sim_topology.h"

namespace kova::platform::sim {
namespace {

// Setters need both areas: they change a process or thread but check the request against the
// processors, and the two must be seen together.
constexpr MachineAreas kReads = MachineArea::processes | MachineArea::processors;

// The required count is filled in on success and failure alike, so a caller can ask with capacity
// 0 and retry. Three ids with capacity 2 give the insufficient-buffer error, a count of 3 and no
// ids; an empty list succeeds even with capacity 0.
CpuSetIdList id_list(const std::vector<std::uint32_t>& ids, std::uint32_t capacity) {
  CpuSetIdList out;
  out.required_count = static_cast<std::uint32_t>(ids.size());
  if (ids.size() > capacity) {
    out.error = win32::kInsufficientBuffer;
    return out;
  }
  out.ids = ids;
  return out;
}

CpuSetIdList failed_list(std::uint32_t code) {
  CpuSetIdList out;
  out.error = code;
  return out;
}

// The thread's affinity as GetThreadGroupAffinity reports it: its own, else its
// process's mask in group 0.
GroupAffinity affinity_of(const MachineState& s, const SimProcess& owner, const SimThread& thread) {
  if (thread.group_affinity) return {thread.group_affinity->mask, thread.group_affinity->group};
  return {owner.affinity_mask.value_or(group_mask(s.cpu_sets, 0)), 0};
}

}  // namespace

CpuSetInformation SimCpuSets::system_cpu_set_information(std::uint32_t buffer_length) {
  CpuSetInformation out;
  if (auto code = self_.machine().faults().check("GetSystemCpuSetInformation")) {
    out.error = *code;
    return out;
  }
  auto records = self_.machine().with_state(MachineArea::processors,
                                            [](const MachineState& s) { return cpu_set_records(s.cpu_sets); });
  // Set before the size check, so a caller whose buffer is too small learns the length to allocate
  // for its second call.
  out.returned_length = static_cast<std::uint32_t>(records.size());
  if (records.size() > buffer_length) {
    out.error = win32::kInsufficientBuffer;
    return out;
  }
  out.buffer = std::move(records);
  return out;
}

std::uint16_t SimCpuSets::active_processor_group_count() {
  return self_.machine().with_state(MachineArea::processors,
                                    [](const MachineState& s) { return group_count(s.cpu_sets); });
}

std::uint32_t SimCpuSets::active_processor_count(std::uint16_t group) {
  return self_.machine().with_state(MachineArea::processors, [&](const MachineState& s) {
    // The total over all groups is the number of CPU Sets, as the machine keeps one entry per
    // processor.
    if (group == kAllProcessorGroups) return static_cast<std::uint32_t>(s.cpu_sets.size());
    return processors_in_group(s.cpu_sets, group);
  });
}

CpuSetIdList SimCpuSets::process_default_cpu_sets(ProcessHandle process, std::uint32_t capacity) {
  if (auto code = self_.machine().faults().check("GetProcessDefaultCpuSets")) return failed_list(*code);
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return failed_list(h.error().code);
  return self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) {
    // Looked up by pid and creation time together, so a handle to an ended process does not match
    // a newer one that was given the same pid.
    const SimProcess* p = find_instance(s, h->pid, h->process_creation);
    if (!p) return failed_list(win32::kInvalidHandle);
    return id_list(p->default_cpu_sets, capacity);
  });
}

SysResult<void> SimCpuSets::set_process_default_cpu_sets(ProcessHandle process, std::span<const std::uint32_t> ids) {
  if (auto code = self_.machine().faults().check("SetProcessDefaultCpuSets")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessSetLimitedInformation);
  if (!h) return std::unexpected(h.error());
  // Another program that gives the process a CPU Set of its choosing right after this
  // call lands ("CpuSetsOvertaken=<its CPU Set id>"): a read-back then finds that one.
  const auto overtaken = self_.machine().faults().check("CpuSetsOvertaken");
  return change_process_of(self_, *h, kReads, [&](MachineState& s, SimProcess& p) -> std::uint32_t {
    // Checked before the assignment, so one unknown id refuses the whole call and the earlier list
    // stays.
    if (unknown_cpu_set(s.cpu_sets, ids)) return win32::kInvalidParameter;
    p.default_cpu_sets.assign(ids.begin(), ids.end());
    // Runs after the caller's ids were accepted, so a refused call is not overtaken. The call
    // still reports success, and only a read-back shows the other id.
    if (overtaken) p.default_cpu_sets = {*overtaken};
    return 0;
  });
}

CpuSetIdList SimCpuSets::thread_selected_cpu_sets(ThreadHandle thread, std::uint32_t capacity) {
  if (auto code = self_.machine().faults().check("GetThreadSelectedCpuSets")) return failed_list(*code);
  auto h = self_.thread_handle(thread, kThreadQueryLimitedInformation);
  if (!h) return failed_list(h.error().code);
  return self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) {
    // The thread is identified by its own pid and creation times as well as its process's, because
    // thread ids can be reused too.
    const ThreadPlace place = find_thread_instance(s, h->pid, h->process_creation, h->tid, h->thread_creation);
    if (!place.thread) return failed_list(win32::kInvalidHandle);
    return id_list(place.thread->selected_cpu_sets, capacity);
  });
}

SysResult<void> SimCpuSets::set_thread_selected_cpu_sets(ThreadHandle thread, std::span<const std::uint32_t> ids) {
  if (auto code = self_.machine().faults().check("SetThreadSelectedCpuSets")) return sys_fail(*code);
  auto h = self_.thread_handle(thread, kThreadSetLimitedInformation);
  if (!h) return std::unexpected(h.error());
  return change_thread_of(self_, *h, kReads, [&](MachineState& s, SimProcess&, SimThread& t) -> std::uint32_t {
    if (unknown_cpu_set(s.cpu_sets, ids)) return win32::kInvalidParameter;
    t.selected_cpu_sets.assign(ids.begin(), ids.end());
    return 0;
  });
}

SysResult<void> SimCpuSets::set_current_thread_selected_cpu_sets(std::span<const std::uint32_t> ids) {
  if (auto code = self_.machine().faults().check("SetThreadSelectedCpuSets")) return sys_fail(*code);
  // Uses the process's own thread directly, so there is no handle to resolve and no access right
  // to check.
  const SimHandle h = self_.own_thread();
  // Stays empty unless exactly one id is given. Storing the empty value below then drops the pace
  // of an earlier single-set restriction.
  std::optional<SimRunningProcess::CpuSetPace> pace;
  auto changed = change_thread_of(self_, h, kReads, [&](MachineState& s, SimProcess&, SimThread& t) -> std::uint32_t {
    if (unknown_cpu_set(s.cpu_sets, ids)) return win32::kInvalidParameter;
    t.selected_cpu_sets.assign(ids.begin(), ids.end());
    if (ids.size() == 1) {
      for (const auto& c : s.cpu_sets) {
        if (c.id != ids[0]) continue;
        // A speed of zero counts as the reference speed, which also keeps the division below from
        // dividing by zero.
        const double speed = c.relative_speed > 0 ? c.relative_speed : 1.0;
        // A faster processor needs less time per step: relative speed 2 gives 50,000 / 2 = 25,000
        // ns. An extra wake latency of 3 becomes 300. The last value depends only on the CPU Set
        // id, so the same set gives the same value on each call, and the odd multiplier keeps
        // different ids apart.
        pace = SimRunningProcess::CpuSetPace{
            static_cast<std::uint64_t>(static_cast<double>(kReferenceIterationNs) / speed),
            std::uint64_t{c.extra_wake_latency} * 100, self_.machine().clock().monotonic_ns(),
            0x9E3779B97F4A7C15ULL ^ (std::uint64_t{c.id} + 1) * 0xBF58476D1CE4E5B9ULL};
      }
    }
    return 0;
  });
  // The pace is stored only after the thread change succeeded, so a refused call leaves both the
  // old selection and the old pace in force.
  if (!changed) return changed;
  self_.set_own_cpu_set_pace(pace);
  return {};
}

SysResult<AffinityMasks> SimCpuSets::process_affinity_mask(ProcessHandle process) {
  if (auto code = self_.machine().faults().check("GetProcessAffinityMask")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  auto masks = self_.machine().with_state(kReads, [&](const MachineState& s) -> std::optional<AffinityMasks> {
    const SimProcess* p = find_instance(s, h->pid, h->process_creation);
    if (!p) return std::nullopt;
    const std::uint64_t system = group_mask(s.cpu_sets, 0);
    // A process without a mask of its own reads as allowed on the whole of group 0, so both masks
    // are then equal.
    return AffinityMasks{p->affinity_mask.value_or(system), system};
  });
  if (!masks) return sys_fail(win32::kInvalidHandle);
  return *masks;
}

SysResult<void> SimCpuSets::set_process_affinity_mask(ProcessHandle process, std::uint64_t mask) {
  if (auto code = self_.machine().faults().check("SetProcessAffinityMask")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessSetInformation);
  if (!h) return std::unexpected(h.error());
  // Another program that sets the process's mask right after this call lands
  // ("AffinityOvertaken=<its mask>", a processor outside the group dropped): a
  // read-back then finds its mask.
  const auto overtaken = self_.machine().faults().check("AffinityOvertaken");
  return change_process_of(self_, *h, kReads, [&](MachineState& s, SimProcess& p) -> std::uint32_t {
    const std::uint64_t system = group_mask(s.cpu_sets, 0);
    // With a system mask of 0xF, 0x3 is accepted, while 0 and 0x10 are refused. A mask that is
    // only partly outside, such as 0x13, is refused as a whole rather than trimmed.
    if (mask == 0 || (mask & ~system) != 0) return win32::kInvalidParameter;
    // Unlike the caller's mask, the overtaking one is trimmed: against 0xF, 0x1C lands as 0xC. If
    // nothing remains, as with 0x30, the caller's mask stands.
    const std::uint64_t landed = overtaken && (*overtaken & system) != 0 ? *overtaken & system : mask;
    // The full mask is stored as no mask, the same form as a process that was never restricted, so
    // it follows the topology if group 0 changes.
    p.affinity_mask = landed == system ? std::nullopt : std::optional(landed);
    // The process's threads take the new mask, as Windows gives it to them.
    for (SimThread& t : p.threads) t.group_affinity.reset();
    return 0;
  });
}

SysResult<GroupAffinity> SimCpuSets::thread_group_affinity(ThreadHandle thread) {
  if (auto code = self_.machine().faults().check("GetThreadGroupAffinity")) return sys_fail(*code);
  auto h = self_.thread_handle(thread, kThreadQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  return read_group_affinity(*h);
}

SysResult<GroupAffinity> SimCpuSets::set_thread_group_affinity(ThreadHandle thread, GroupAffinity affinity) {
  if (auto code = self_.machine().faults().check("SetThreadGroupAffinity")) return sys_fail(*code);
  auto h = self_.thread_handle(thread, kThreadSetInformation);
  if (!h) return std::unexpected(h.error());
  return write_group_affinity(*h, affinity);
}

SysResult<GroupAffinity> SimCpuSets::current_thread_group_affinity() {
  if (auto code = self_.machine().faults().check("GetThreadGroupAffinity")) return sys_fail(*code);
  return read_group_affinity(self_.own_thread());
}

SysResult<GroupAffinity> SimCpuSets::set_current_thread_group_affinity(GroupAffinity affinity) {
  if (auto code = self_.machine().faults().check("SetThreadGroupAffinity")) return sys_fail(*code);
  return write_group_affinity(self_.own_thread(), affinity);
}

SysResult<GroupAffinity> SimCpuSets::read_group_affinity(const SimHandle& h) {
  // The lookup result leaves the state as an optional, and a missing thread becomes the
  // invalid-handle error outside.
  auto affinity = self_.machine().with_state(kReads, [&](const MachineState& s) -> std::optional<GroupAffinity> {
    const ThreadPlace place = find_thread_instance(s, h.pid, h.process_creation, h.tid, h.thread_creation);
    if (!place.thread) return std::nullopt;
    return affinity_of(s, *place.owner, *place.thread);
  });
  if (!affinity) return sys_fail(win32::kInvalidHandle);
  return *affinity;
}

// Shared by the handle and current-thread setters, which check the fault themselves before coming
// here. It returns the affinity that was in force before the call.
SysResult<GroupAffinity> SimCpuSets::write_group_affinity(const SimHandle& h, GroupAffinity affinity) {
  GroupAffinity previous;
  auto changed = change_thread_of(self_, h, kReads, [&](MachineState& s, SimProcess& p, SimThread& t) -> std::uint32_t {
    // The mask is checked against the requested group, not the thread's present one. A group whose
    // mask is 0 therefore refuses any request.
    const std::uint64_t allowed = group_mask(s.cpu_sets, affinity.group);
    if (affinity.mask == 0 || (affinity.mask & ~allowed) != 0) return win32::kInvalidParameter;
    // Must be read before the assignment below, or the caller would get the new affinity back and
    // could not restore the old one.
    previous = affinity_of(s, p, t);
    // A program that holds the thread where it wants it puts it back at once.
    t.group_affinity = t.held_group_affinity.value_or(SimGroupAffinity{affinity.group, affinity.mask});
    return 0;
  });
  if (!changed) return std::unexpected(changed.error());
  return previous;
}

}  // namespace kova::platform::sim
