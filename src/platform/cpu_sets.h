#pragma once
// The processor topology and where threads may run, as Windows exposes them:
// GetSystemCpuSetInformation (the raw buffer of SYSTEM_CPU_SET_INFORMATION records),
// the active processor groups and counts, a process's default CPU Sets and a thread's
// selected CPU Sets, and the older affinity masks (a process's mask within its group,
// a thread's group affinity). A CPU Set id is not a processor index: callers map one
// to the other through the records.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/processes.h"
#include "platform/sys_error.h"

namespace kova::platform {

// One SYSTEM_CPU_SET_INFORMATION record of type CpuSetInformation (0):
//   0 Size (DWORD, 32)      4 Type (DWORD, 0)        8 Id (DWORD)
//  12 Group (WORD)         14 LogicalProcessorIndex  15 CoreIndex
//  16 LastLevelCacheIndex  17 NumaNodeIndex          18 EfficiencyClass
//  19 AllFlags             20 SchedulingClass (in a DWORD)  24 AllocationTag (QWORD)
inline constexpr std::uint32_t kCpuSetRecordSize = 32;
inline constexpr std::uint32_t kCpuSetInformationType = 0;
inline constexpr std::uint8_t kCpuSetFlagParked = 0x1;
inline constexpr std::uint8_t kCpuSetFlagAllocated = 0x2;
inline constexpr std::uint8_t kCpuSetFlagAllocatedToTargetProcess = 0x4;
inline constexpr std::uint8_t kCpuSetFlagRealTime = 0x8;

// GetActiveProcessorCount(ALL_PROCESSOR_GROUPS).
inline constexpr std::uint16_t kAllProcessorGroups = 0xFFFF;

// The answer of a call that fills a caller's buffer: `error` 0 and the filled part,
// or the call's GetLastError; with ERROR_INSUFFICIENT_BUFFER `returned_length` is
// the length the whole answer needs.
struct CpuSetInformation {
  std::uint32_t error = win32::kSuccess;
  std::uint32_t returned_length = 0;
  std::vector<std::uint8_t> buffer;
};

// The same for a list of CPU Set ids: with ERROR_INSUFFICIENT_BUFFER `required_count`
// is how many ids there are.
struct CpuSetIdList {
  std::uint32_t error = win32::kSuccess;
  std::uint32_t required_count = 0;
  std::vector<std::uint32_t> ids;
};

struct AffinityMasks {
  std::uint64_t process = 0;
  std::uint64_t system = 0;
  bool operator==(const AffinityMasks&) const = default;
};

// GROUP_AFFINITY.
struct GroupAffinity {
  std::uint64_t mask = 0;
  std::uint16_t group = 0;
  bool operator==(const GroupAffinity&) const = default;
};

class CpuSets {
 public:
  virtual ~CpuSets() = default;
  // GetSystemCpuSetInformation(buffer, buffer_length, &returned, current process, 0):
  // a buffer too small (0 asks for the size) fails with ERROR_INSUFFICIENT_BUFFER.
  virtual CpuSetInformation system_cpu_set_information(std::uint32_t buffer_length) = 0;
  // GetActiveProcessorGroupCount; GetActiveProcessorCount of one group or of all.
  // Windows answers 0 for a group it does not have.
  virtual std::uint16_t active_processor_group_count() = 0;
  virtual std::uint32_t active_processor_count(std::uint16_t group) = 0;

  // GetProcessDefaultCpuSets (query-limited right) into room for `capacity` ids: the
  // ids in the order they were set; none when no default is set.
  virtual CpuSetIdList process_default_cpu_sets(ProcessHandle process, std::uint32_t capacity) = 0;
  // SetProcessDefaultCpuSets (set-limited right): an empty list clears the default; an
  // id the system has no CPU Set for fails with ERROR_INVALID_PARAMETER.
  virtual SysResult<void> set_process_default_cpu_sets(ProcessHandle process,
                                                        std::span<const std::uint32_t> ids) = 0;
  // GetThreadSelectedCpuSets / SetThreadSelectedCpuSets (limited rights), the same way.
  virtual CpuSetIdList thread_selected_cpu_sets(ThreadHandle thread, std::uint32_t capacity) = 0;
  virtual SysResult<void> set_thread_selected_cpu_sets(ThreadHandle thread,
                                                        std::span<const std::uint32_t> ids) = 0;
  // SetThreadSelectedCpuSets(GetCurrentThread(), ...): the calling thread restricts
  // itself; refusals as above.
  virtual SysResult<void> set_current_thread_selected_cpu_sets(std::span<const std::uint32_t> ids) = 0;

  // GetProcessAffinityMask (query-limited right): the process's mask and the mask of
  // the processors of its group.
  virtual SysResult<AffinityMasks> process_affinity_mask(ProcessHandle process) = 0;
  // SetProcessAffinityMask (set right): 0 or a bit outside the system mask fails with
  // ERROR_INVALID_PARAMETER. Its threads take the new mask.
  virtual SysResult<void> set_process_affinity_mask(ProcessHandle process, std::uint64_t mask) = 0;
  // GetThreadGroupAffinity (query-limited right); SetThreadGroupAffinity (set right)
  // answers the affinity the thread had before.
  virtual SysResult<GroupAffinity> thread_group_affinity(ThreadHandle thread) = 0;
  virtual SysResult<GroupAffinity> set_thread_group_affinity(ThreadHandle thread, GroupAffinity affinity) = 0;
  // The same two on GetCurrentThread(), the calling thread's pseudo-handle (all access).
  virtual SysResult<GroupAffinity> current_thread_group_affinity() = 0;
  virtual SysResult<GroupAffinity> set_current_thread_group_affinity(GroupAffinity affinity) = 0;
};

}  // namespace kova::platform
