/*
 * Takes memory readings from the platform and turns them into snapshot records. The system reading
 * combines commit figures, physical memory status and performance counters; the first two are
 * required, the counters are not. The process reading works on a handle the caller holds, and
 * snapshot_memory_target wraps it by opening the process by pid and then checking that its
 * executable exists.
 */
#include "games/memory/memory_snapshots.h"

#include "games/memory/process_memory_priority.h"
#include "games/memory/system_counters.h"
#include "platform/platform.h"
#include "storage/presence.h"

namespace kova::games::memory {

// The pid, name and creation time are copied from the caller into the result and not compared with
// the process behind the handle. Eligible and reason keep their defaults.
Result<ProcessMemorySnapshot> read_process_memory(platform::Platform& platform, platform::ProcessHandle process,
                                                  std::uint32_t pid, std::string process_name,
                                                  std::uint64_t creation_time) {
  auto counters = platform.memory.process_memory_info(process);
  if (!counters)
    return fail("读取 " + process_name + " 内存指标失败: " + platform::win32_hresult_text(counters.error()));
  ProcessMemorySnapshot out;
  out.pid = pid;
  out.creation_time = creation_time;
  out.working_set_bytes = counters->working_set_size;
  out.private_bytes = counters->private_usage;
  out.page_fault_count = counters->page_fault_count;
  // A level that cannot be read leaves the measurement standing.
  if (auto level = platform.memory.process_memory_priority(process)) out.memory_priority = *level;
  // Moved only at the end, because the error text above still needs the name.
  out.process_name = std::move(process_name);
  return out;
}

Result<MemorySystemSnapshot> read_system_memory(platform::Platform& platform) {
  auto performance = platform.memory.performance_info();
  if (!performance) return fail("读取系统 Commit 信息失败: " + platform::win32_hresult_text(performance.error()));
  auto status = platform.memory.global_memory_status();
  if (!status) return fail("读取系统内存失败: " + platform::win32_hresult_text(status.error()));
  MemorySystemSnapshot out;
  out.available_physical_bytes = status->avail_phys;
  out.total_physical_bytes = status->total_phys;
  out.memory_load_percent = status->memory_load;
  // Commit figures arrive as page counts: 1000000 pages of 4096 bytes become 4096000000 bytes.
  out.commit_used_bytes = performance->commit_total * performance->page_size;
  out.commit_limit_bytes = performance->commit_limit * performance->page_size;
  // Stops at 0 when usage reaches or exceeds the limit, since the unsigned subtraction would
  // otherwise wrap to a huge value.
  out.available_commit_bytes =
      out.commit_limit_bytes > out.commit_used_bytes ? out.commit_limit_bytes - out.commit_used_bytes : 0;
  // A limit of 0 gives 0.0 and avoids the division. With 6 GiB used of 8 GiB the result is 75.0.
  out.commit_percent = out.commit_limit_bytes == 0 ? 0.0
                                                   : static_cast<double>(out.commit_used_bytes) /
                                                         static_cast<double>(out.commit_limit_bytes) * 100.0;
  out.total_page_file_bytes = status->total_page_file;
  out.available_page_file_bytes = status->avail_page_file;
  // Read last, so the memory figures date from before the counter window. If the counters fail as
  // a whole, the three fields stay empty and the snapshot still succeeds.
  if (auto counters = read_disk_and_paging_counters(platform.pdh, platform.clock)) {
    out.page_faults_per_second = counters->page_faults_per_second;
    out.disk_queue_length = counters->disk_queue_length;
    out.disk_write_bytes_per_second = counters->disk_write_bytes_per_second;
  }
  return out;
}

Result<ProcessMemorySnapshot> snapshot_memory_target(platform::Platform& platform, std::uint32_t pid,
                                                     std::string process_name, std::uint64_t creation_time,
                                                     const std::string& exe_path) {
  auto opened = open_process_for_memory_priority(platform.processes, pid);
  if (!opened) return std::unexpected(opened.error());
  // The opened process object lives until the function returns, so its handle outlasts this
  // reading.
  auto snapshot = read_process_memory(platform, opened->handle(), pid, std::move(process_name), creation_time);
  if (!snapshot) return snapshot;
  // Checked after the measurement, so a process that cannot be opened or read reports that error
  // first. A check that fails and a file that is gone give different messages, and both discard
  // the finished measurement.
  auto present = storage::entry_present(platform.files, exe_path);
  if (!present) return fail("读取目标可执行文件失败: " + platform::os_error_text(present.error()));
  if (!*present) return fail("目标可执行文件已不存在");
  return snapshot;
}

}  // namespace kova::games::memory
