/*
 * Answers the process and system memory calls from the machine's stored figures, carried forward
 * to the present moment. Reads compute working-set growth on the fly and leave the state as it is.
 * Changes go through change_process, which runs them under the processes and memory areas
 * together, because trimming moves bytes from a process to the system's lists. Public calls check
 * for an armed fault before anything else and report failures as Win32 error codes.
 */
#include "platform/sim/placement/sim_memory.h"

#include "platform/sim/processes/sim_handle_changes.h"
#include "platform/sim/placement/sim_memory_model.h"
#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

constexpr MachineAreas kMemoryAreas = MachineArea::processes | MachineArea::memory;

}  // namespace

// Adapts a change that cannot fail to change_process_of, whose callback reports an error code, 0
// meaning done. The callback has no way to refuse, so arguments must be checked before this call.
SysResult<void> SimMemoryArea::change_process(const SimHandle& h,
                                              const std::function<void(MachineState&, SimProcess&)>& change) {
  return change_process_of(self_, h, kMemoryAreas, [&](MachineState& s, SimProcess& p) -> std::uint32_t {
    change(s, p);
    return 0;
  });
}

SysResult<std::uint32_t> SimMemoryArea::process_memory_priority(ProcessHandle process) {
  if (auto code = self_.machine().faults().check("GetProcessInformation")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  // The handle was resolved before this state read, so the process is looked up again by pid and
  // creation value together. No match ends as an invalid handle.
  auto value = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    if (const SimProcess* p = find_instance(s, h->pid, h->process_creation)) return p->memory_priority;
    return std::nullopt;
  });
  if (!value) return sys_fail(win32::kInvalidHandle);
  return *value;
}

SysResult<void> SimMemoryArea::set_process_memory_priority(ProcessHandle process, std::uint32_t priority) {
  if (auto code = self_.machine().faults().check("SetProcessInformation")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessSetInformation);
  if (!h) return std::unexpected(h.error());
  // Both ends of the range are accepted. The handle is resolved first, so a bad handle combined
  // with a bad priority reports the handle's error.
  if (priority < kMemoryPriorityVeryLow || priority > kMemoryPriorityNormal) return sys_fail(win32::kInvalidParameter);
  // Another program that sets the process's level right after this call lands
  // ("MemoryPriorityOvertaken=<its level>"): a read-back then finds its level.
  const auto overtaken = self_.machine().faults().check("MemoryPriorityOvertaken");
  return change_process(*h, [&](MachineState&, SimProcess& p) { p.memory_priority = overtaken.value_or(priority); });
}

SysResult<ProcessMemoryCounters> SimMemoryArea::process_memory_info(ProcessHandle process) {
  if (auto code = self_.machine().faults().check("GetProcessMemoryInfo")) return sys_fail(*code);
  // The counters come from the process's VM counters, which the limited query right
  // reads (no VM read right is needed).
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  const std::uint64_t now = self_.now();
  auto counters = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<ProcessMemoryCounters> {
    const SimProcess* p = find_instance(s, h->pid, h->process_creation);
    if (!p) return std::nullopt;
    const SimWorkingSet& ws = p->working_set;
    ProcessMemoryCounters c;
    c.working_set_size = working_set_now(ws, now);
    // The stored peak moves only when memory is settled, so growth since then may already exceed
    // it: a stored peak of 100 pages with 120 resident now reports 120.
    c.peak_working_set_size = std::max(ws.peak, c.working_set_size);
    c.page_fault_count = static_cast<std::uint32_t>(page_faults_now(ws, now));
    // One stored figure serves all three fields, so the reported pagefile peak always equals the
    // current usage.
    c.pagefile_usage = c.peak_pagefile_usage = c.private_usage = ws.private_bytes;
    return c;
  });
  if (!counters) return sys_fail(win32::kInvalidHandle);
  return *counters;
}

// Shared by both ways of emptying a working set, which differ in the access rights they demand;
// needed is the mask the handle must carry. How far the set shrinks is decided in
// trim_working_set, by the process's floor or a scripted size.
SysResult<void> SimMemoryArea::trim(ProcessHandle process, std::uint32_t needed) {
  auto h = self_.process_handle(process, needed);
  if (!h) return std::unexpected(h.error());
  const std::uint64_t now = self_.now();
  return change_process(*h, [&](MachineState& s, SimProcess& p) { trim_working_set(s, p, now); });
}

SysResult<void> SimMemoryArea::empty_working_set(ProcessHandle process) {
  if (auto code = self_.machine().faults().check("EmptyWorkingSet")) return sys_fail(*code);
  return trim(process, kProcessQueryLimitedInformation | kProcessSetQuota);
}

SysResult<void> SimMemoryArea::set_process_working_set_size(ProcessHandle process, std::uint64_t minimum,
                                                            std::uint64_t maximum, std::uint32_t flags) {
  if (auto code = self_.machine().faults().check("SetProcessWorkingSetSizeEx")) return sys_fail(*code);
  // The pair of empty markers is a command, not a size, so it is taken before the limits and flags
  // are validated. It asks for the set-quota right alone, whereas empty_working_set also wants the
  // limited query right.
  if (minimum == kWorkingSetEmpty && maximum == kWorkingSetEmpty) return trim(process, kProcessSetQuota);
  // Asking to enable and disable the same hard limit contradicts itself and is refused, as is a
  // minimum above the maximum.
  const bool both_min = (flags & kQuotaLimitsHardwsMinEnable) && (flags & kQuotaLimitsHardwsMinDisable);
  const bool both_max = (flags & kQuotaLimitsHardwsMaxEnable) && (flags & kQuotaLimitsHardwsMaxDisable);
  if (minimum > maximum || both_min || both_max) return sys_fail(win32::kInvalidParameter);
  auto h = self_.process_handle(process, kProcessSetQuota);
  if (!h) return std::unexpected(h.error());
  // A working set above a new hard maximum is trimmed to it.
  const std::uint64_t now = self_.now();
  return change_process(*h, [&](MachineState& s, SimProcess& p) {
    // Without a hard maximum the call succeeds and changes nothing: the sizes are not stored.
    if (!(flags & kQuotaLimitsHardwsMaxEnable)) return;
    // The stored size may lag behind what has regrown, so it is settled before the comparison.
    // With 100 pages stored, 300 resident now and a maximum of 200, comparing the stored figure
    // would skip the trim.
    settle_memory(s, now);
    if (p.working_set.bytes <= maximum) return;
    const std::uint64_t floor = p.working_set.floor;
    // trim_working_set stops at the floor, so the maximum stands in as the floor for this one
    // trim. With 300 pages resident, a floor of 50 and a maximum of 200, 100 pages go to the
    // lists, and the floor then returns to 50.
    p.working_set.floor = maximum;
    trim_working_set(s, p, now);
    p.working_set.floor = std::min(floor, maximum);
    // Regrowth runs up to full, so full is lowered too; otherwise the set would climb past the new
    // maximum again.
    p.working_set.full = std::min(p.working_set.full, maximum);
  });
}

SysResult<MemoryStatus> SimMemoryArea::global_memory_status() {
  if (auto code = self_.machine().faults().check("GlobalMemoryStatusEx")) return sys_fail(*code);
  const std::uint64_t now = self_.now();
  return self_.machine().with_state(kMemoryAreas, [&](const MachineState& s) {
    const SimMemory m = memory_now(s, now);
    MemoryStatus out;
    out.total_phys = m.total_physical;
    // Capping at the total keeps the subtraction below from wrapping if the lists add up to more
    // than physical memory.
    out.avail_phys = std::min(available_physical(m), m.total_physical);
    // A whole percentage, rounded down: 16 GiB in total with 4 GiB available gives 75. A machine
    // with no memory configured reports 0 instead of dividing by zero.
    out.memory_load = m.total_physical ? static_cast<std::uint32_t>((m.total_physical - out.avail_phys) * 100 / m.total_physical) : 0;
    out.total_page_file = commit_limit(m);
    // Commit beyond the limit reports 0 available, where a plain unsigned subtraction would wrap
    // to a huge number.
    out.avail_page_file = out.total_page_file - std::min(out.total_page_file, commit_total(s));
    // A 64-bit process's user address space (128 TiB).
    out.total_virtual = 0x7FFFFFFE0000ULL;
    out.avail_virtual = out.total_virtual;
    return out;
  });
}

SysResult<PerformanceInformation> SimMemoryArea::performance_info() {
  if (auto code = self_.machine().faults().check("GetPerformanceInfo")) return sys_fail(*code);
  const std::uint64_t now = self_.now();
  return self_.machine().with_state(kMemoryAreas, [&](const MachineState& s) {
    const SimMemory m = memory_now(s, now);
    PerformanceInformation out;
    out.page_size = kPageSize;
    // Byte figures are divided into whole pages here, unlike global_memory_status, which reports
    // bytes.
    out.commit_total = commit_total(s) / kPageSize;
    out.commit_limit = commit_limit(m) / kPageSize;
    out.commit_peak = out.commit_total;
    out.physical_total = m.total_physical / kPageSize;
    out.physical_available = available_physical(m) / kPageSize;
    // The lists are summed before the division, so partial pages are rounded down once. Standby
    // pages also count as available, so this figure and physical_available overlap.
    out.system_cache = (m.file_cache + m.standby + m.standby_low_priority) / kPageSize;
    out.kernel_total = out.kernel_nonpaged = m.system_commit / kPageSize;
    for (const SimProcess& p : s.processes) {
      // The list can hold processes that are not running at this moment; neither they nor their
      // threads are counted.
      if (!process_runs(p, now)) continue;
      ++out.process_count;
      for (const SimThread& t : p.threads) out.thread_count += thread_runs(p, t, now) ? 1 : 0;
    }
    return out;
  });
}

}  // namespace kova::platform::sim
