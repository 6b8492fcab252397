#pragma once
#include "platform/process_counters.h"

namespace kova::platform::win32 {

// GetProcessMemoryInfo in its 96-byte form, handle counts, the processor count.
class Win32ProcessCounters final : public ProcessCounters {
 public:
  SysResult<void> memory_info_ex2(ProcessHandle process, ProcessMemoryCountersEx2& counters) override;
  SysResult<std::uint32_t> handle_count(ProcessHandle process) override;
  std::uint32_t active_processor_count() override;
};

}  // namespace kova::platform::win32
