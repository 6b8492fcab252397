/*
 * Runs two round trips on a freshly spawned child process, one over its default CPU Sets and one
 * over its affinity mask. Both open a handle by pid, read the current placement, write a smaller
 * one, read that back, then write the earlier value and read once more. A failure to spawn, open
 * or read beforehand is returned as an error. A failure from the first write onward goes into the
 * report instead, so the restore still runs.
 */
#include "games/probes/cpu_child_probes.h"

#include <algorithm>
#include <bit>

#include "games/cpu_sets/cpu_set_topology.h"
#include "games/probes/cpu_plan_calls.h"
#include "games/probes/probe_child.h"
#include "games/probes/probe_text.h"

namespace kova::games::probes {

namespace {

constexpr std::string_view kCpuChildStartFailed = "无法创建 CPU 探针子进程: ";
constexpr std::string_view kCpuChildOpenFailed = "无法取得 CPU 探针子进程的受限设置权限: ";
constexpr std::string_view kReadFailed = "读取进程 CPU Sets 失败";

// Answers the ids read after the write, in ascending order, and leaves comparing them with the
// request to the caller.
Result<std::vector<std::uint32_t>> write_process_default_cpu_sets(platform::CpuSets& cpu_sets,
                                                                  platform::ProcessHandle process,
                                                                  const std::vector<std::uint32_t>& ids) {
  if (!cpu_sets.set_process_default_cpu_sets(process, ids)) return fail("设置进程 CPU Sets 失败");
  return read_default_cpu_sets_as(cpu_sets, process, kReadFailed);
}

Result<platform::AffinityMasks> read_process_affinity_masks(platform::CpuSets& cpu_sets,
                                                            platform::ProcessHandle process) {
  auto masks = cpu_sets.process_affinity_mask(process);
  if (!masks) return fail("读取进程亲和性失败: " + system_error_text(masks.error()));
  return *masks;
}

// Writes `mask` and reads it back into `read_back`; the failure text, if any.
std::optional<std::string> write_mask(platform::CpuSets& cpu_sets, platform::ProcessHandle process,
                                      std::uint64_t mask, std::string_view set_failed, std::string_view differs,
                                      std::optional<std::string>& read_back) {
  if (auto set = cpu_sets.set_process_affinity_mask(process, mask); !set) {
    return std::string(set_failed) + system_error_text(set.error());
  }
  auto read = read_process_affinity_masks(cpu_sets, process);
  if (!read) return read.error().message;
  // Stored before the comparison, so a mismatch still reports the mask the process really has; it
  // stays empty when the write or the read failed.
  read_back = format_affinity_mask(read->process);
  if (read->process != mask) return std::string(differs);
  return std::nullopt;
}

}  // namespace

Result<CpuSetsProbeReport> probe_cpu_sets_round_trip(platform::Platform& p, const Result<CpuSetTopology>& topology) {
  if (!topology) return std::unexpected(topology.error());
  // One id is removed below, so three is the smallest count that still leaves two.
  if (topology->cpu_sets.size() < 3) return fail("CPU Sets 探针至少需要 3 个逻辑处理器");
  CpuSetsProbeReport report;
  for (const auto& entry : topology->cpu_sets) report.target_cpu_set_ids.push_back(entry.id);
  // Sorting serves two steps: pop_back then drops the highest id, and the list compares equal to a
  // read-back that is itself ascending. Ids 259, 256, 258, 257 become the target 256, 257, 258.
  std::ranges::sort(report.target_cpu_set_ids);
  report.target_cpu_set_ids.pop_back();
  report.processor_groups = p.cpu_sets.active_processor_group_count();
  report.topology_cpu_sets = topology->cpu_sets.size();

  auto child = spawn_probe_child(p, platform::kCreateNoWindow, kCpuChildStartFailed);
  if (!child) return std::unexpected(child.error());
  auto handle = open_probe_child(p, (*child)->pid(), kCpuChildOpenFailed);
  if (!handle) return std::unexpected(handle.error());
  // Borrowed from `handle`, which must stay alive through the last write; being declared after
  // `child`, it is also released first.
  const platform::ProcessHandle process = (*handle)->get();
  report.child_pid = (*child)->pid();
  auto original = read_default_cpu_sets_as(p.cpu_sets, process, kReadFailed);
  if (!original) return std::unexpected(original.error());
  report.original_cpu_set_ids = *original;

  if (auto read = write_process_default_cpu_sets(p.cpu_sets, process, report.target_cpu_set_ids); !read) {
    report.apply_error = read.error().message;
  } else {
    report.readback_cpu_set_ids = *read;
    if (*read != report.target_cpu_set_ids) report.apply_error = "CPU Sets 写入后精确回读不一致";
  }
  // Runs whether or not the change above succeeded, since a failed read-back does not prove that
  // nothing was written. An empty original list clears the default again.
  if (auto read = write_process_default_cpu_sets(p.cpu_sets, process, report.original_cpu_set_ids); !read) {
    report.restore_error = read.error().message;
  } else {
    report.restored_cpu_set_ids = *read;
    if (*read != report.original_cpu_set_ids) report.restore_error = "CPU Sets 恢复后精确回读不一致";
  }
  report.supported = !report.apply_error && !report.restore_error;
  return report;
}

Result<HardAffinityProbeReport> probe_hard_affinity_round_trip(platform::Platform& p) {
  HardAffinityProbeReport report;
  report.processor_groups = p.cpu_sets.active_processor_group_count();
  report.active_processors_group_0 = p.cpu_sets.active_processor_count(0);
  // Checked before anything is spawned, so this refusal carries no child pid and no masks.
  if (report.processor_groups > 1 || report.active_processors_group_0 > 64) {
    report.unsupported_reason =
        "系统有多个处理器组或逻辑处理器超过单个 64 位亲和性掩码可表达的范围，拒绝写入截断的掩码";
    return report;
  }
  auto child = spawn_probe_child(p, platform::kCreateNoWindow, kCpuChildStartFailed);
  if (!child) return std::unexpected(child.error());
  auto handle = open_probe_child(p, (*child)->pid(), kCpuChildOpenFailed);
  if (!handle) return std::unexpected(handle.error());
  const platform::ProcessHandle process = (*handle)->get();
  report.child_pid = (*child)->pid();
  auto masks = read_process_affinity_masks(p.cpu_sets, process);
  if (!masks) return std::unexpected(masks.error());
  report.original_mask = format_affinity_mask(masks->process);
  report.system_mask = format_affinity_mask(masks->system);

  const std::uint64_t usable = masks->process & masks->system;
  // This also rules out a zero `usable`, for which the shift below would be out of range.
  if (std::popcount(usable) < 3) {
    report.unsupported_reason = "可用亲和性不足 3 个逻辑处理器，无法在保留至少 2 个处理器时完成安全探针";
    return report;
  }
  // Clears the highest usable bit. For 0xFF there are 56 leading zeros, so bit 63 - 56 = 7 goes
  // and the target is 0x7F.
  const std::uint64_t target = usable & ~(std::uint64_t{1} << (63 - std::countl_zero(usable)));
  report.target_mask = format_affinity_mask(target);
  report.apply_error =
      write_mask(p.cpu_sets, process, target, "设置硬亲和性失败: ", "硬亲和性写入后精确回读不一致", report.readback_mask);
  // Restores the process mask exactly as it was read, not the intersection `usable`.
  report.restore_error = write_mask(p.cpu_sets, process, masks->process, "恢复硬亲和性失败: ",
                                    "硬亲和性恢复后精确回读不一致", report.restored_mask);
  report.supported = !report.apply_error && !report.restore_error;
  return report;
}

}  // namespace kova::games::probes
