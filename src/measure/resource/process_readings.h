#pragma once
// One reading of the processes a resource snapshot looks at: the Toolhelp list with
// thread counts, the application's process tree in it, each process's times, memory
// and handles, and the PresentMon service's status and start type.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"

namespace kova::platform {
struct Platform;
}

namespace kova::measure {

struct TreeProcess {
  std::string name;
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::uint32_t thread_count = 0;
};

struct ProcessMetrics {
  bool private_working_set_valid = false;
  std::uint64_t private_working_set = 0;
  std::optional<std::string> private_working_set_note;
  bool handle_count_valid = false;
  std::uint32_t handle_count = 0;
  std::uint64_t cpu_time_100ns = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t working_set = 0;
  std::uint64_t private_bytes = 0;
  std::uint32_t page_fault_count = 0;
};
using ProcessReadings = std::map<std::uint32_t, ProcessMetrics>;

struct PresentMonServiceStatus {
  std::string name = "PresentMonSharedService";
  bool installed = false;
  bool running = false;
  std::string start_mode = "未安装";
  std::optional<std::uint32_t> pid;
};

// Every process of one Toolhelp snapshot, in its order.
Result<std::vector<TreeProcess>> snapshot_process_tree(platform::Platform& platform);
// The ids of `own_pid` and its descendants. A process joins under a member only when
// it was not created before that member: a parent id that names a later process is
// not its parent.
std::set<std::uint32_t> find_process_tree(platform::Platform& platform, const std::vector<TreeProcess>& all,
                                          std::uint32_t own_pid);
std::optional<ProcessMetrics> read_process_metrics(platform::Platform& platform, std::uint32_t pid);
PresentMonServiceStatus query_presentmon_services(platform::Platform& platform);
// "引导", "系统", "自动", "手动", "已禁用" or "未知(N)".
std::string start_type_text(std::uint32_t start_type);
// The share of all logical processors one process used between two readings; nothing
// when a reading is missing or the two belong to different processes.
std::optional<double> cpu_percent_of_interval(const ProcessReadings& first, const ProcessReadings& second,
                                              std::uint32_t pid, double elapsed_s, std::uint32_t processors);

}  // namespace kova::measure
