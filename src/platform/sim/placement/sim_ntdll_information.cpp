/*
 * Carries out the ntdll information calls on the machine's state and answers with NTSTATUS codes.
 * Each entry point rejects a null entry, then looks for an armed fault, then checks the
 * information class and buffer size before it touches a handle, a privilege or the data. I/O
 * priority is read and written on the process record, and system commands are passed on to the
 * memory model. The order of the checks decides which status a call with several faults gets.
 */
#include "platform/sim/placement/sim_ntdll_information.h"

#include "platform/sim/processes/sim_handle_changes.h"
#include "platform/sim/placement/sim_memory_model.h"
#include "platform/sim/processes/sim_process_model.h"

namespace kova::platform::sim {
namespace {

// Assembles a little-endian number, so the bytes 02 00 00 00 give 2. There is no bounds check:
// callers compare the data size first, and bytes may be at most 8 because the result has 64 bits.
std::uint64_t read_le(std::span<const std::uint8_t> data, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v |= std::uint64_t{data[at + i]} << (8 * i);
  return v;
}

// The NTSTATUS of a handle a Win32 lookup refused.
std::uint32_t handle_status(const SysError& e) {
  return e.code == win32::kAccessDenied ? ntstatus::kAccessDenied : ntstatus::kInvalidHandle;
}

constexpr std::uint32_t kIoPriorityHigh = 3;
constexpr std::uint32_t kIoPriorityCritical = 4;

}  // namespace

// A name without a LUID counts as a privilege that is not enabled.
bool SimNtdllInformation::privilege_enabled(const char* name) {
  const auto luid = privilege_luid(name);
  return luid && token_.enabled(*luid);
}

NtQueryAnswer SimNtdllInformation::query_information_process(EntryPoint entry, ProcessHandle process,
                                                             std::uint32_t information_class,
                                                             std::uint32_t buffer_length) {
  // A zero entry stands for a function that was not resolved. It answers with an access violation
  // status instead of crashing, and it does so before any armed fault is looked at.
  if (entry.value == 0) return {ntstatus::kAccessViolation};
  if (auto code = self_.machine().faults().check("NtQueryInformationProcess")) return {*code};
  if (information_class != kProcessIoPriority) return {ntstatus::kInvalidInfoClass};
  // The length must match exactly; a larger buffer is refused too.
  if (buffer_length != 4) return {ntstatus::kInfoLengthMismatch};
  auto h = self_.process_handle(process, kProcessQueryLimitedInformation);
  if (!h) return {handle_status(h.error())};
  auto value = self_.machine().with_state(MachineArea::processes, [&](const MachineState& s) -> std::optional<std::uint32_t> {
    if (const SimProcess* p = find_instance(s, h->pid, h->process_creation)) return p->io_priority;
    return std::nullopt;
  });
  if (!value) return {ntstatus::kInvalidHandle};
  NtQueryAnswer out{ntstatus::kSuccess, 4, std::vector<std::uint8_t>(4)};
  // Written byte by byte, lowest first, which is the order read_le expects on the set side.
  for (int i = 0; i < 4; ++i) out.buffer[i] = static_cast<std::uint8_t>(*value >> (8 * i));
  return out;
}

std::uint32_t SimNtdllInformation::set_information_process(EntryPoint entry, ProcessHandle process,
                                                           std::uint32_t information_class,
                                                           std::span<const std::uint8_t> data) {
  if (entry.value == 0) return ntstatus::kAccessViolation;
  if (auto code = self_.machine().faults().check("NtSetInformationProcess")) return *code;
  if (information_class != kProcessIoPriority) return ntstatus::kInvalidInfoClass;
  if (data.size() != 4) return ntstatus::kInfoLengthMismatch;
  auto h = self_.process_handle(process, kProcessSetInformation);
  if (!h) return handle_status(h.error());
  // The size check above guarantees the four bytes read here.
  const auto value = static_cast<std::uint32_t>(read_le(data, 0, 4));
  // Critical I/O belongs to the system's own components.
  if (value >= kIoPriorityCritical) return ntstatus::kInvalidParameter;
  // Values 0 to 2 need no privilege, 3 needs it enabled, and 4 or more was already refused
  // whatever the token holds.
  if (value == kIoPriorityHigh && !privilege_enabled("SeIncreaseBasePriorityPrivilege"))
    return ntstatus::kPrivilegeNotHeld;
  const auto written = change_process_of(self_, *h, MachineArea::processes, [&](MachineState&, SimProcess& p) {
    p.io_priority = value;
    return 0u;
  });
  // The handle was valid a moment ago, so a change that fails at this point is reported as access
  // denied, not as an invalid handle.
  return written ? ntstatus::kSuccess : ntstatus::kAccessDenied;
}

// Runs one memory list command as a single change of both areas, since trims and purges touch
// processes and system lists together. The caller has already checked the privilege and the data
// size. An unknown command leaves the state as it was and comes back as an invalid parameter.
std::uint32_t SimNtdllInformation::memory_list_command(std::uint32_t command) {
  const std::uint64_t now = self_.now();
  std::uint32_t status = ntstatus::kSuccess;
  self_.machine().mutate(MachineArea::processes | MachineArea::memory, [&](MachineState& s) {
    switch (command) {
      case kMemoryEmptyWorkingSets:
        // All trims share one now. The first settles every running process, and the later ones
        // find no time passed, so no growth is booked twice.
        for (SimProcess& p : s.processes)
          if (process_runs(p, now)) trim_working_set(s, p, now);
        break;
      case kMemoryFlushModifiedList: purge_list(s, MemoryList::modified, now); break;
      case kMemoryPurgeStandbyList: purge_list(s, MemoryList::standby, now); break;
      case kMemoryPurgeLowPriorityStandbyList: purge_list(s, MemoryList::low_priority_standby, now); break;
      default: status = ntstatus::kInvalidParameter;
    }
  });
  return status;
}

std::uint32_t SimNtdllInformation::set_system_information(EntryPoint entry, std::uint32_t information_class,
                                                          std::span<const std::uint8_t> data) {
  if (entry.value == 0) return ntstatus::kAccessViolation;
  if (auto code = self_.machine().faults().check("NtSetSystemInformation")) return *code;
  // A refusal armed for one information class ("NtSetSystemInformation:155").
  if (auto code = self_.machine().faults().check("NtSetSystemInformation:" + std::to_string(information_class)))
    return *code;
  switch (information_class) {
    case kSystemMemoryListInformation:
      // Size comes before privilege, so a malformed buffer reports a length mismatch even to a
      // caller without the privilege.
      if (data.size() != 4) return ntstatus::kInfoLengthMismatch;
      if (!privilege_enabled("SeProfileSingleProcessPrivilege")) return ntstatus::kPrivilegeNotHeld;
      return memory_list_command(static_cast<std::uint32_t>(read_le(data, 0, 4)));
    case kSystemFileCacheInformationEx: {
      if (data.size() != kFileCacheInformationSize) return ntstatus::kInfoLengthMismatch;
      if (!privilege_enabled("SeIncreaseQuotaPrivilege")) return ntstatus::kPrivilegeNotHeld;
      // Both limits with all bits set mean flush; one alone does not, and is taken as ordinary
      // limits.
      const bool flush = read_le(data, kFileCacheMinimumOffset, 8) == ~std::uint64_t{0} &&
                         read_le(data, kFileCacheMaximumOffset, 8) == ~std::uint64_t{0};
      if (!flush) return ntstatus::kSuccess;  // new limits for a cache the machine does not bound
      const std::uint64_t now = self_.now();
      self_.machine().mutate(MachineArea::processes | MachineArea::memory,
                             [&](MachineState& s) { flush_file_cache(s, now); });
      return ntstatus::kSuccess;
    }
    // Accepted on its size alone; the machine's memory figures do not move.
    case kSystemCombinePhysicalMemoryInformation:
      return data.size() == kCombineMemoryInformationSize ? ntstatus::kSuccess : ntstatus::kInfoLengthMismatch;
    case kSystemRegistryReconciliationInformation:
      // This class carries no data, so a buffer with any content is a length mismatch.
      return data.empty() ? ntstatus::kSuccess : ntstatus::kInfoLengthMismatch;
    default:
      return ntstatus::kInvalidInfoClass;
  }
}

}  // namespace kova::platform::sim
