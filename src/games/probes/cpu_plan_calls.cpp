/*
 * Wraps the platform's CPU placement calls so that a failure becomes a message and a success a
 * value ready to compare. Reads of default CPU Sets go through one two-step query that sorts its
 * result, and the checked write ends with that same read. The mask check writes nothing: it
 * translates ids through the topology and refuses what one 64-bit mask cannot hold.
 */
#include "games/probes/cpu_plan_calls.h"

#include <algorithm>
#include <bit>
#include <unordered_set>

#include "games/cpu_sets/cpu_set_topology.h"
#include "games/probes/probe_text.h"

namespace kova::games::probes {

Result<std::vector<std::uint32_t>> set_process_default_cpu_sets_checked(platform::CpuSets& cpu_sets,
                                                                        platform::ProcessHandle process,
                                                                        const std::vector<std::uint32_t>& ids) {
  if (!cpu_sets.set_process_default_cpu_sets(process, ids)) return fail("设置游戏 CPU Sets 失败");
  return get_process_default_cpu_sets_checked(cpu_sets, process);
}

Result<std::vector<std::uint32_t>> get_process_default_cpu_sets_checked(platform::CpuSets& cpu_sets,
                                                                        platform::ProcessHandle process) {
  return read_default_cpu_sets_as(cpu_sets, process, "读取游戏 CPU Sets 失败");
}

Result<std::vector<std::uint32_t>> read_default_cpu_sets_as(platform::CpuSets& cpu_sets, platform::ProcessHandle process,
                                                            std::string_view failed) {
  // The size query's own answer is not examined: its count is all it gives.
  const std::uint32_t required = cpu_sets.process_default_cpu_sets(process, 0).required_count;
  // A count of zero means no default is set, which is a success with an empty list and needs no
  // second call.
  if (required == 0) return std::vector<std::uint32_t>{};
  auto read = cpu_sets.process_default_cpu_sets(process, required);
  // A set that grew between the two calls does not fit either.
  if (read.error != platform::win32::kSuccess) return fail(std::string(failed));
  std::vector<std::uint32_t> ids = std::move(read.ids);
  // Keeps no more ids than were asked for, should the answer hold more.
  if (ids.size() > required) ids.resize(required);
  // Callers compare whole vectors with ==, so the order must not depend on how the system lists
  // the ids.
  std::ranges::sort(ids);
  return ids;
}

Result<platform::AffinityMasks> get_process_affinity_checked(platform::CpuSets& cpu_sets,
                                                             platform::ProcessHandle process) {
  auto masks = cpu_sets.process_affinity_mask(process);
  if (!masks) return fail("读取游戏硬亲和性失败: " + system_error_text(masks.error()));
  return *masks;
}

Result<std::uint64_t> check_hard_affinity_expressible(platform::CpuSets& cpu_sets,
                                                      const std::vector<std::uint32_t>& ids,
                                                      const CpuSetTopology& topology) {
  if (cpu_sets.active_processor_group_count() != 1 || cpu_sets.active_processor_count(0) > 64) {
    return fail("多处理器组系统不能由单个硬亲和性掩码完整表达");
  }
  // A set makes repeated ids harmless and lets the loop walk the topology once.
  const std::unordered_set<std::uint32_t> chosen(ids.begin(), ids.end());
  std::uint64_t mask = 0;
  for (const auto& entry : topology.cpu_sets) {
    if (!chosen.contains(entry.id)) continue;
    // Must come before the shift, because shifting a 64-bit value by 64 or more is undefined.
    if (entry.group != 0 || entry.logical_processor_index > 63) return fail("所选核心跨处理器组或超出当前掩码宽度");
    // Chosen ids whose entries have indexes 0 and 2 give 1 | 4 = 5.
    mask |= std::uint64_t{1} << entry.logical_processor_index;
  }
  // Counts bits rather than ids, so unlisted or repeated ids cannot make up the two.
  if (std::popcount(mask) < 2) return fail("硬亲和性验证至少需要 2 个可表达的逻辑处理器");
  return mask;
}

}  // namespace kova::games::probes
