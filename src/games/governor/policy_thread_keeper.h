#pragma once
// Keeps the calling thread (the governor's own) off the running games' hard-affinity
// processors: pinned with a group affinity to the target of policy_thread_target.h,
// checked by reading it back, and put back to the affinity it had before when no game
// needs it, when the plan can no longer be honoured, or before it moves. A change
// someone else made to the thread's affinity is never overwritten.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/governor/policy_thread_target.h"
#include "games/governor/worker_cpu_status.h"

namespace kova::games::governor {

inline constexpr const char* kSetPolicyThreadAffinityFailed = "设置策略线程硬亲和性失败: ";
inline constexpr const char* kReadPolicyThreadAffinityFailed = "读取策略线程硬亲和性失败: ";
inline constexpr const char* kPinReadBackDiffers = "策略线程硬亲和性回读不一致";
inline constexpr const char* kPinChangedOutside = "策略线程硬亲和性被外部修改，停止覆盖";
inline constexpr const char* kRestoreFoundOutsideChange = "策略线程处理器被外部修改，停止覆盖";
inline constexpr const char* kRestoreReadBackDiffers = "策略线程处理器恢复后回读不一致";
inline constexpr const char* kFailedPlanNotRewritten = "策略线程硬隔离失败，本核心方案不再重复写入";
inline constexpr const char* kPolicyThreadRestoreFailed = "策略线程恢复失败: ";
inline constexpr const char* kThenRestoreFailed = "; 恢复失败: ";

// Kept by the governor loop from one pass to the next; only the keeper touches it,
// and only on the thread it places. A new start of the program begins unpinned.
struct PolicyThreadState {
  // The thread's affinity as read just before the pin in force.
  std::optional<platform::GroupAffinity> saved;
  bool pinned = false;
  platform::GroupAffinity target;
  std::vector<std::uint32_t> applied_ids;
  std::vector<std::uint8_t> applied_indices;
  // The CPU Sets of a target whose pin failed: not written again while it stays the
  // computed target.
  std::optional<std::vector<std::uint32_t>> failed_plan;
};

// GetThreadGroupAffinity / SetThreadGroupAffinity on the calling thread.
Result<platform::GroupAffinity> read_policy_thread_affinity(platform::CpuSets& cpu_sets);
Result<void> set_policy_thread_affinity(platform::CpuSets& cpu_sets, platform::GroupAffinity affinity);

// Puts the affinity saved before the pin back, unless someone else moved the thread.
Result<void> restore_policy_thread_affinity(platform::CpuSets& cpu_sets, PolicyThreadState& state);

// The pin in force, recomputed, as long as it stays clear of the games' processors.
std::optional<PolicyThreadTarget> revalidate_policy_thread_target(
    GamesContext& context, const std::vector<resident::RuntimeSessionStatus>& running_games,
    const std::vector<std::uint32_t>& applied_ids);

// One pass after the governor tick; never fails as a call, every problem is the
// answer's error.
WorkerCpuStatus maintain_policy_thread_affinity(GamesContext& context, PolicyThreadState& state,
                                                const std::vector<resident::RuntimeSessionStatus>& running_games);

}  // namespace kova::games::governor
