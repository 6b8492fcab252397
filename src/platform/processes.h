#pragma once
// Processes and threads as Windows exposes them: Toolhelp snapshots, OpenProcess /
// OpenThread with access rights, their times and I/O counters, the exit code, ending
// and waiting. A handle keeps naming the object it was opened on, also after that
// object ended and its id went to another.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace kova::platform {

// Process access rights. PROCESS_QUERY_INFORMATION includes the limited query and
// PROCESS_SET_INFORMATION the limited set, as Windows grants them.
inline constexpr std::uint32_t kProcessTerminate = 0x0001;
inline constexpr std::uint32_t kProcessCreateThread = 0x0002;
inline constexpr std::uint32_t kProcessVmOperation = 0x0008;
inline constexpr std::uint32_t kProcessVmRead = 0x0010;
inline constexpr std::uint32_t kProcessVmWrite = 0x0020;
inline constexpr std::uint32_t kProcessDupHandle = 0x0040;
inline constexpr std::uint32_t kProcessSetQuota = 0x0100;
inline constexpr std::uint32_t kProcessSetInformation = 0x0200;
inline constexpr std::uint32_t kProcessQueryInformation = 0x0400;
inline constexpr std::uint32_t kProcessSuspendResume = 0x0800;
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;
inline constexpr std::uint32_t kProcessSetLimitedInformation = 0x2000;
inline constexpr std::uint32_t kSynchronize = 0x00100000;
inline constexpr std::uint32_t kProcessAllAccess = 0x001FFFFF;

// Thread access rights, with the same two inclusions.
inline constexpr std::uint32_t kThreadTerminate = 0x0001;
inline constexpr std::uint32_t kThreadSuspendResume = 0x0002;
inline constexpr std::uint32_t kThreadGetContext = 0x0008;
inline constexpr std::uint32_t kThreadSetContext = 0x0010;
inline constexpr std::uint32_t kThreadSetInformation = 0x0020;
inline constexpr std::uint32_t kThreadQueryInformation = 0x0040;
inline constexpr std::uint32_t kThreadSetLimitedInformation = 0x0400;
inline constexpr std::uint32_t kThreadQueryLimitedInformation = 0x0800;
inline constexpr std::uint32_t kThreadAllAccess = 0x001FFFFF;

// GetExitCodeProcess of a process that still runs.
inline constexpr std::uint32_t kStillActive = 259;
// WaitForSingleObject.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
enum class WaitOutcome { signaled, timed_out };

// One PROCESSENTRY32W: the executable name as raw UTF-16 (szExeFile, 260 units, not
// necessarily NUL-terminated) and th32ProcessID.
struct ToolhelpProcessEntry {
  std::u16string exe_file;
  std::uint32_t process_id = 0;
  std::uint32_t parent_process_id = 0;
  // cntThreads.
  std::uint32_t thread_count = 0;
};

// One THREADENTRY32: th32ThreadID, th32OwnerProcessID and tpBasePri (the kernel
// priority level the thread runs at: its class's base plus its relative priority).
struct ToolhelpThreadEntry {
  std::uint32_t thread_id = 0;
  std::uint32_t owner_process_id = 0;
  std::int32_t base_priority = 0;
};

struct ProcessHandle {
  std::uintptr_t value = 0;
};
struct ThreadHandle {
  std::uintptr_t value = 0;
};
struct SnapshotHandle {
  std::uintptr_t value = 0;
};

// FILETIMEs: creation and exit (0 while it runs) since 1601, kernel and user time in
// 100-ns units.
struct ProcessTimes {
  std::uint64_t creation = 0;
  std::uint64_t exit = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};
using ThreadTimes = ProcessTimes;

// IO_COUNTERS.
struct IoCounters {
  std::uint64_t read_operations = 0;
  std::uint64_t write_operations = 0;
  std::uint64_t other_operations = 0;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t other_bytes = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // CreateToolhelp32Snapshot + Process32FirstW/NextW, entries in snapshot order.
  virtual SysResult<std::vector<ToolhelpProcessEntry>> snapshot() = 0;
  virtual SysResult<ProcessHandle> open_process(std::uint32_t pid, std::uint32_t access) = 0;
  // GetProcessTimes (query-limited right).
  virtual SysResult<ProcessTimes> process_times(ProcessHandle process) = 0;
  // GetProcessIoCounters (query-limited right).
  virtual SysResult<IoCounters> io_counters(ProcessHandle process) = 0;
  // QueryFullProcessImageNameW with flags 0 into a buffer of `capacity` units.
  virtual SysResult<std::u16string> full_image_name(ProcessHandle process, std::size_t capacity) = 0;
  // GetExitCodeProcess: kStillActive while the process runs.
  virtual SysResult<std::uint32_t> exit_code(ProcessHandle process) = 0;
  // TerminateProcess (terminate right).
  virtual SysResult<void> terminate(ProcessHandle process, std::uint32_t exit_code) = 0;
  // WaitForSingleObject on a process (synchronize right); `timeout_ms` kInfinite
  // waits for its end.
  virtual SysResult<WaitOutcome> wait(ProcessHandle process, std::uint32_t timeout_ms) = 0;
  virtual SysResult<void> close_handle(ProcessHandle process) = 0;
  virtual SysResult<std::uint32_t> session_id(std::uint32_t pid) = 0;
  virtual std::uint32_t current_process_id() = 0;

  // CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0): every thread of the system at
  // this moment. Thread32First / Thread32Next walk it; the walk's end is
  // ERROR_NO_MORE_FILES. A snapshot is closed with close_handle.
  virtual SysResult<SnapshotHandle> create_thread_snapshot() = 0;
  virtual SysResult<ToolhelpThreadEntry> first_thread(SnapshotHandle snapshot) = 0;
  virtual SysResult<ToolhelpThreadEntry> next_thread(SnapshotHandle snapshot) = 0;
  virtual SysResult<void> close_handle(SnapshotHandle snapshot) = 0;
  virtual SysResult<ThreadHandle> open_thread(std::uint32_t tid, std::uint32_t access) = 0;
  // GetThreadTimes (query-limited right).
  virtual SysResult<ThreadTimes> thread_times(ThreadHandle thread) = 0;
  // GetProcessIdOfThread (query-limited right); Windows answers 0 on failure.
  virtual SysResult<std::uint32_t> process_id_of_thread(ThreadHandle thread) = 0;
  virtual SysResult<void> close_handle(ThreadHandle thread) = 0;
  // GetCurrentThreadId of the calling thread.
  virtual std::uint32_t current_thread_id() = 0;
};

}  // namespace kova::platform
