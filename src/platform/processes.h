#pragma once
// Processes as Windows exposes them: Toolhelp snapshots, OpenProcess with access
// rights, GetProcessTimes, QueryFullProcessImageNameW, ProcessIdToSessionId.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace kova::platform {

inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;
inline constexpr std::uint32_t kProcessQueryInformation = 0x0400;
inline constexpr std::uint32_t kProcessSetInformation = 0x0200;
inline constexpr std::uint32_t kProcessTerminate = 0x0001;

// One PROCESSENTRY32W: the executable name as raw UTF-16 (szExeFile, 260 units, not
// necessarily NUL-terminated) and th32ProcessID.
struct ToolhelpProcessEntry {
  std::u16string exe_file;
  std::uint32_t process_id = 0;
  std::uint32_t parent_process_id = 0;
};

struct ProcessHandle {
  std::uintptr_t value = 0;
};

struct ProcessTimes {
  std::uint64_t creation = 0;
  std::uint64_t exit = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // CreateToolhelp32Snapshot + Process32FirstW/NextW, entries in snapshot order.
  virtual SysResult<std::vector<ToolhelpProcessEntry>> snapshot() = 0;
  virtual SysResult<ProcessHandle> open_process(std::uint32_t pid, std::uint32_t access) = 0;
  virtual SysResult<ProcessTimes> process_times(ProcessHandle process) = 0;
  // QueryFullProcessImageNameW with flags 0 into a buffer of `capacity` units.
  virtual SysResult<std::u16string> full_image_name(ProcessHandle process, std::size_t capacity) = 0;
  virtual SysResult<void> close_handle(ProcessHandle process) = 0;
  virtual SysResult<std::uint32_t> session_id(std::uint32_t pid) = 0;
  virtual std::uint32_t current_process_id() = 0;
};

}  // namespace kova::platform
