/*
 * Answers counters by resolving the handle to an identity, finding that process in the machine's
 * state and computing the figures for the current time. Memory figures come from the working set
 * model. Handle counts come from the running threads plus, for the running process itself, its own
 * handle table. The processor count needs no handle and follows the machine's list of CPU sets.
 */
#include "platform/sim/processes/sim_process_counters.h"

#include <algorithm>

#include "platform/sim/placement/sim_memory_model.h"
#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

// Handles a process holds besides its own handle table: its threads, sections and
// the system's objects every process opens.
constexpr std::uint32_t kBaseHandles = 96;
constexpr std::uint32_t kHandlesPerThread = 6;

}  // namespace

SysResult<void> SimProcessCounters::memory_info_ex2(ProcessHandle process, ProcessMemoryCountersEx2& counters) {
  if (auto code = self_.machine().faults().check("GetProcessMemoryInfoEx2")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation | kProcessVmRead);
  if (!h) return std::unexpected(h.error());
  const std::uint64_t now = self_.now();
  const bool private_ws = private_ws_supported_.load();
  const bool found = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) {
    // Whether the process still runs is not asked here, so an ended one whose record is kept still
    // gives its counters; handle_count refuses it.
    const SimProcess* p = find_instance(s, h->pid, h->process_creation);
    if (!p) return false;
    const SimWorkingSet& ws = p->working_set;
    counters.working_set_size = working_set_now(ws, now);
    // The working set is computed for this moment and may exceed the stored peak, so the larger of
    // the two is reported.
    counters.peak_working_set_size = std::max(ws.peak, counters.working_set_size);
    counters.page_fault_count = static_cast<std::uint32_t>(page_faults_now(ws, now));
    counters.pagefile_usage = counters.peak_pagefile_usage = counters.private_usage = ws.private_bytes;
    if (private_ws) {
      // With a working set of 50 MB, private bytes of 30 MB report 30 MB and private bytes of 80
      // MB report 50 MB.
      counters.private_working_set_size = std::min(counters.working_set_size, ws.private_bytes);
      counters.shared_commit_usage = 0;
    }
    return true;
  });
  if (!found) return sys_fail(win32::kInvalidHandle);
  return {};
}

SysResult<std::uint32_t> SimProcessCounters::handle_count(ProcessHandle process) {
  if (auto code = self_.machine().faults().check("GetProcessHandleCount")) return sys_fail(*code);
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return std::unexpected(h.error());
  const std::uint64_t now = self_.now();
  auto count = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    const SimProcess* p = find_instance(s, h->pid, h->process_creation);
    if (!p || !process_runs(*p, now)) return std::nullopt;
    std::uint32_t threads = 0;
    for (const SimThread& t : p->threads) threads += thread_runs(*p, t, now) ? 1 : 0;
    // Three running threads give 96 + 6 * 3 = 114; ended threads add nothing.
    return kBaseHandles + kHandlesPerThread * threads;
  });
  if (!count) return sys_fail(win32::kInvalidHandle);
  std::uint32_t own = 0;
  // The table holds the running process's handles, so they count for no other pid. Thread
  // snapshots and tokens in it are left out.
  if (h->pid == self_.pid()) {
    for (HandleKind kind : {HandleKind::process, HandleKind::thread})
      own += static_cast<std::uint32_t>(self_.handles().open_count(kind));
  }
  return *count + own;
}

std::uint32_t SimProcessCounters::active_processor_count() {
  // The return type has no room for an error code, so a planned fault shows as 0.
  if (self_.machine().faults().check("GetActiveProcessorCount")) return 0;
  return self_.machine().with_state(MachineArea::processors, [](const MachineState& s) {
    return static_cast<std::uint32_t>(s.cpu_sets.size());
  });
}

}  // namespace kova::platform::sim
