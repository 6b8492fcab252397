#pragma once
// The ntdll information calls, reached through entry points the caller resolved with
// Libraries: NtQueryInformationProcess / NtSetInformationProcess on a process handle
// and NtSetSystemInformation, with the caller's raw buffers. Answers are NTSTATUS
// codes, as ntdll gives them.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/libraries.h"
#include "platform/ntdll_timer.h"
#include "platform/processes.h"
#include "platform/security.h"

namespace kova::platform {

namespace ntstatus {
inline constexpr std::uint32_t kInvalidInfoClass = 0xC0000003;
inline constexpr std::uint32_t kInfoLengthMismatch = 0xC0000004;
inline constexpr std::uint32_t kInvalidHandle = 0xC0000008;
inline constexpr std::uint32_t kInvalidParameter = 0xC000000D;
inline constexpr std::uint32_t kAccessDenied = 0xC0000022;
inline constexpr std::uint32_t kNotSupported = 0xC00000BB;
}  // namespace ntstatus

// PROCESSINFOCLASS ProcessIoPriority: a 4-byte IO_PRIORITY_HINT (0 very low, 1 low,
// 2 normal, 3 high, 4 critical).
inline constexpr std::uint32_t kProcessIoPriority = 33;

// SYSTEM_INFORMATION_CLASS values the memory tools use.
inline constexpr std::uint32_t kSystemFileCacheInformationEx = 81;
inline constexpr std::uint32_t kSystemMemoryListInformation = 80;
inline constexpr std::uint32_t kSystemCombinePhysicalMemoryInformation = 130;
inline constexpr std::uint32_t kSystemRegistryReconciliationInformation = 155;
// SYSTEM_MEMORY_LIST_COMMAND, the 4-byte argument of class 80.
inline constexpr std::uint32_t kMemoryEmptyWorkingSets = 2;
inline constexpr std::uint32_t kMemoryFlushModifiedList = 3;
inline constexpr std::uint32_t kMemoryPurgeStandbyList = 4;
inline constexpr std::uint32_t kMemoryPurgeLowPriorityStandbyList = 5;
// SYSTEM_FILECACHE_INFORMATION on x64: nine fields, three of them 32-bit (the page
// fault count at 16, the repurpose count and the flags at 56 and 60), 64 bytes in all.
// MinimumWorkingSet and MaximumWorkingSet (SIZE_T at offsets 24 and 32) both -1 flush
// the system file cache; the record goes at its own size, which the kernel checks.
inline constexpr std::uint32_t kFileCacheInformationSize = 64;
inline constexpr std::uint32_t kFileCacheMinimumOffset = 24;
inline constexpr std::uint32_t kFileCacheMaximumOffset = 32;

// The record that flushes the system file cache.
inline std::vector<std::uint8_t> file_cache_flush_record() {
  std::vector<std::uint8_t> record(kFileCacheInformationSize, 0);
  for (std::size_t i = 0; i < 8; ++i) {
    record[kFileCacheMinimumOffset + i] = 0xFF;
    record[kFileCacheMaximumOffset + i] = 0xFF;
  }
  return record;
}
inline constexpr std::uint32_t kCombineMemoryInformationSize = 24;

struct NtQueryAnswer {
  std::uint32_t status = ntstatus::kSuccess;
  std::uint32_t returned_length = 0;
  std::vector<std::uint8_t> buffer;  // what the call wrote
};

class NtdllInformation {
 public:
  virtual ~NtdllInformation() = default;
  // NtQueryInformationProcess(process, information_class, buffer, buffer_length, &returned).
  virtual NtQueryAnswer query_information_process(EntryPoint nt_query_information_process, ProcessHandle process,
                                                  std::uint32_t information_class, std::uint32_t buffer_length) = 0;
  // NtSetInformationProcess(process, information_class, data, data.size()).
  virtual std::uint32_t set_information_process(EntryPoint nt_set_information_process, ProcessHandle process,
                                                std::uint32_t information_class,
                                                std::span<const std::uint8_t> data) = 0;
  // NtSetSystemInformation(information_class, data, data.size()); an empty span is a
  // null buffer. The privilege a class needs must be enabled in the caller's token.
  virtual std::uint32_t set_system_information(EntryPoint nt_set_system_information, std::uint32_t information_class,
                                               std::span<const std::uint8_t> data) = 0;
};

}  // namespace kova::platform
