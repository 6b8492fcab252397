#pragma once
// The two measurements every memory decision and report rests on: the memory of the
// whole system (with three performance counters over a 100 ms window) and the
// counters of one process. The probes keep nothing and change nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "platform/processes.h"

namespace kova::platform {
struct Platform;
}

namespace kova::games::memory {

struct ProcessMemorySnapshot {
  std::uint32_t pid = 0;
  std::string process_name;
  std::uint64_t creation_time = 0;  // FILETIME
  std::uint64_t working_set_bytes = 0;
  std::uint64_t private_bytes = 0;
  std::uint64_t page_fault_count = 0;
  std::optional<std::uint32_t> memory_priority;  // absent when it cannot be read
  bool eligible = true;
  std::optional<std::string> reason;

  bool operator==(const ProcessMemorySnapshot&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = ProcessMemorySnapshot;
    return record<S>("ProcessMemorySnapshot", field("pid", &S::pid), field("process_name", &S::process_name),
                     field("creation_time", &S::creation_time), field("working_set_bytes", &S::working_set_bytes),
                     field("private_bytes", &S::private_bytes), field("page_fault_count", &S::page_fault_count),
                     optional_field("memory_priority", &S::memory_priority), field("eligible", &S::eligible),
                     optional_field("reason", &S::reason));
  }
};

// A counter field is null when its reading was not valid: a measurement that broke
// is voided, never estimated as 0.
struct MemorySystemSnapshot {
  std::uint64_t available_physical_bytes = 0;
  std::uint64_t total_physical_bytes = 0;
  double memory_load_percent = 0;
  std::uint64_t commit_used_bytes = 0;
  std::uint64_t commit_limit_bytes = 0;
  std::uint64_t available_commit_bytes = 0;
  double commit_percent = 0;
  std::uint64_t total_page_file_bytes = 0;
  std::uint64_t available_page_file_bytes = 0;
  std::uint64_t page_fault_count = 0;  // always 0 in a snapshot the probe takes
  std::optional<std::uint64_t> page_faults_per_second;
  std::optional<double> disk_queue_length;
  std::optional<std::uint64_t> disk_write_bytes_per_second;

  bool operator==(const MemorySystemSnapshot&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = MemorySystemSnapshot;
    return record<S>("MemorySystemSnapshot", field("available_physical_bytes", &S::available_physical_bytes),
                     field("total_physical_bytes", &S::total_physical_bytes),
                     field("memory_load_percent", &S::memory_load_percent),
                     field("commit_used_bytes", &S::commit_used_bytes),
                     field("commit_limit_bytes", &S::commit_limit_bytes),
                     field_or("available_commit_bytes", &S::available_commit_bytes, std::uint64_t{0}),
                     field_or("commit_percent", &S::commit_percent, 0.0),
                     field_or("total_page_file_bytes", &S::total_page_file_bytes, std::uint64_t{0}),
                     field_or("available_page_file_bytes", &S::available_page_file_bytes, std::uint64_t{0}),
                     field_or("page_fault_count", &S::page_fault_count, std::uint64_t{0}),
                     optional_field("page_faults_per_second", &S::page_faults_per_second),
                     optional_field("disk_queue_length", &S::disk_queue_length),
                     optional_field("disk_write_bytes_per_second", &S::disk_write_bytes_per_second));
  }
};

// `process` is the caller's handle with query rights; it stays open.
Result<ProcessMemorySnapshot> read_process_memory(platform::Platform& platform, platform::ProcessHandle process,
                                                  std::uint32_t pid, std::string process_name,
                                                  std::uint64_t creation_time);
// Blocks at least 100 ms while the counters work.
Result<MemorySystemSnapshot> read_system_memory(platform::Platform& platform);
// One candidate by pid, its executable file still on disk ("目标可执行文件已不存在").
Result<ProcessMemorySnapshot> snapshot_memory_target(platform::Platform& platform, std::uint32_t pid,
                                                     std::string process_name, std::uint64_t creation_time,
                                                     const std::string& exe_path);

}  // namespace kova::games::memory
