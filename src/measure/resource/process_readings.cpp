#include "measure/resource/process_readings.h"

#include <cmath>

#include "core/text.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
constexpr const char* kPresentMonServiceNames[] = {"PresentMonSharedService", "PresentMonService"};

std::string exe_name_of(const std::u16string& raw) {
  const auto end = raw.find(u'\0');
  return text::utf16_to_utf8(std::u16string_view(raw).substr(0, end));
}

// The process's creation time, when it can be read.
std::optional<std::uint64_t> creation_time_of(platform::Platform& platform, std::uint32_t pid) {
  auto handle = platform.processes.open_process(pid, platform::kProcessQueryLimitedInformation);
  if (!handle) return std::nullopt;
  auto times = platform.processes.process_times(*handle);
  (void)platform.processes.close_handle(*handle);
  if (!times) return std::nullopt;
  return times->creation;
}

}  // namespace

Result<std::vector<TreeProcess>> snapshot_process_tree(platform::Platform& platform) {
  auto entries = platform.processes.snapshot();
  if (!entries) return fail("创建进程快照失败: " + platform::os_error_text(entries.error()));
  std::vector<TreeProcess> out;
  out.reserve(entries->size());
  for (const auto& e : *entries) out.push_back({exe_name_of(e.exe_file), e.process_id, e.parent_process_id, e.thread_count});
  return out;
}

std::set<std::uint32_t> find_process_tree(platform::Platform& platform, const std::vector<TreeProcess>& all,
                                          std::uint32_t own_pid) {
  std::set<std::uint32_t> tree{own_pid};
  std::map<std::uint32_t, std::optional<std::uint64_t>> created;
  auto creation = [&](std::uint32_t pid) {
    auto it = created.find(pid);
    if (it == created.end()) it = created.emplace(pid, creation_time_of(platform, pid)).first;
    return it->second;
  };
  for (bool added = true; added;) {
    added = false;
    for (const TreeProcess& p : all) {
      if (tree.contains(p.pid) || !tree.contains(p.parent_pid)) continue;
      const auto child = creation(p.pid);
      const auto parent = creation(p.parent_pid);
      // Only a child proven older than the parent id's holder is left out.
      if (child && parent && *child < *parent) continue;
      tree.insert(p.pid);
      added = true;
    }
  }
  return tree;
}

std::optional<ProcessMetrics> read_process_metrics(platform::Platform& platform, std::uint32_t pid) {
  // The memory counters also need the right to read the process's memory.
  auto handle =
      platform.processes.open_process(pid, platform::kProcessQueryLimitedInformation | platform::kProcessVmRead);
  if (!handle) return std::nullopt;
  ProcessMetrics m;
  auto times = platform.processes.process_times(*handle);
  if (times) {
    m.creation_time = times->creation;
    m.cpu_time_100ns = times->kernel + times->user;
  }
  bool memory_read = false;
  platform::ProcessMemoryCountersEx2 ex2;
  ex2.private_working_set_size = kAllOnes;
  auto large = platform.process_counters.memory_info_ex2(*handle, ex2);
  if (large && ex2.private_working_set_size != kAllOnes && ex2.private_working_set_size <= ex2.working_set_size) {
    m.private_working_set_valid = true;
    m.private_working_set = ex2.private_working_set_size;
    m.working_set = ex2.working_set_size;
    m.private_bytes = ex2.private_usage;
    m.page_fault_count = ex2.page_fault_count;
    memory_read = true;
  } else {
    m.private_working_set_note = large ? std::string("系统未返回有效的私有工作集，可能不支持 EX2")
                                       : "私有工作集读取失败（EX2）：" + platform::os_error_text(large.error());
    if (auto ex = platform.memory.process_memory_info(*handle)) {
      m.working_set = ex->working_set_size;
      m.private_bytes = ex->private_usage;
      m.page_fault_count = ex->page_fault_count;
      memory_read = true;
    }
  }
  if (auto handles = platform.process_counters.handle_count(*handle)) {
    m.handle_count_valid = true;
    m.handle_count = *handles;
  }
  (void)platform.processes.close_handle(*handle);
  if (!times || !memory_read) return std::nullopt;
  return m;
}

std::string start_type_text(std::uint32_t start_type) {
  switch (start_type) {
    case platform::svc::kBootStart: return "引导";
    case platform::svc::kSystemStart: return "系统";
    case platform::svc::kAutoStart: return "自动";
    case platform::svc::kDemandStart: return "手动";
    case platform::svc::kDisabled: return "已禁用";
    default: return "未知(" + std::to_string(start_type) + ")";
  }
}

PresentMonServiceStatus query_presentmon_services(platform::Platform& platform) {
  auto& scm = platform.services;
  for (const char* name : kPresentMonServiceNames) {
    auto manager = scm.open_manager(platform::svc::kManagerConnect);
    if (!manager) break;
    auto service = scm.open_service(*manager, name, platform::svc::kQueryStatus | platform::svc::kQueryConfig);
    if (!service) {
      (void)scm.close_handle(*manager);
      continue;
    }
    PresentMonServiceStatus out;
    out.name = name;
    out.installed = true;
    auto status = scm.query_status(*service);
    out.running = status && status->current_state == platform::svc::kRunning;
    if (status && status->process_id != 0) out.pid = status->process_id;
    const auto size = scm.query_config_size(*service);
    out.start_mode = "读取失败";
    if (size.bytes_needed != 0) {
      if (auto config = scm.query_config(*service, size.bytes_needed)) out.start_mode = start_type_text(config->start_type);
    }
    (void)scm.close_handle(*service);
    (void)scm.close_handle(*manager);
    return out;
  }
  return {};
}

std::optional<double> cpu_percent_of_interval(const ProcessReadings& first, const ProcessReadings& second,
                                              std::uint32_t pid, double elapsed_s, std::uint32_t processors) {
  const auto a = first.find(pid);
  const auto b = second.find(pid);
  if (a == first.end() || b == second.end()) return std::nullopt;
  if (a->second.creation_time != b->second.creation_time) return std::nullopt;
  if (b->second.cpu_time_100ns < a->second.cpu_time_100ns) return std::nullopt;
  const double denominator = static_cast<double>(std::max<std::uint32_t>(processors, 1)) * elapsed_s * 1e7;
  if (!(denominator > 0)) return std::nullopt;
  const double used = static_cast<double>(b->second.cpu_time_100ns - a->second.cpu_time_100ns);
  return std::round(used * 100.0 / denominator * 1000.0) / 1000.0;
}

}  // namespace kova::measure
