#pragma once
// The small system calls the probes and the runtime kinds share for I/O and GPU
// priorities: the two ntdll entry points loaded for one operation, the I/O priority
// read and write (information class 33, 4 bytes) and the GPU scheduling class read.
// Status codes are NTSTATUS values; a negative one is a failure.
#include <cstdint>

#include "core/result.h"
#include "platform/platform.h"

namespace kova::games::probes {

inline constexpr std::uint32_t kIoPriorityHigh = 3;

bool status_failed(std::uint32_t status);

// "ntdll.dll" with NtQueryInformationProcess and NtSetInformationProcess; the module
// is released when the object goes (a failing release is ignored).
class NtProcessInformationApi {
 public:
  NtProcessInformationApi(platform::Platform& platform, platform::LibraryHandle module, platform::EntryPoint query,
                          platform::EntryPoint set)
      : platform_(&platform), module_(module), query_(query), set_(set) {}
  NtProcessInformationApi(NtProcessInformationApi&& other) noexcept;
  NtProcessInformationApi& operator=(NtProcessInformationApi&&) = delete;
  NtProcessInformationApi(const NtProcessInformationApi&) = delete;
  ~NtProcessInformationApi();

  // "NtQueryInformationProcess: " and the status code on a negative status.
  Result<std::uint32_t> query_io_priority(platform::ProcessHandle process) const;
  // The status of NtSetInformationProcess.
  std::uint32_t set_io_priority(platform::ProcessHandle process, std::uint32_t priority) const;

 private:
  platform::Platform* platform_;
  platform::LibraryHandle module_;
  platform::EntryPoint query_;
  platform::EntryPoint set_;
};

// Fails with the system error text of the load, "找不到 NtQueryInformationProcess" or
// "找不到 NtSetInformationProcess".
Result<NtProcessInformationApi> load_ntdll_process_information(platform::Platform& platform);

// "D3DKMTGetProcessSchedulingPriorityClass: " and the status code on a negative status.
Result<std::int32_t> query_gpu_scheduling_priority(platform::Platform& platform, platform::ProcessHandle process);

}  // namespace kova::games::probes
