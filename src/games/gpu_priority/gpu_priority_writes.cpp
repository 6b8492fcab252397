#include "games/gpu_priority/gpu_priority_writes.h"

#include <utility>

#include "games/probes/privilege_holder.h"
#include "games/probes/probe_calls.h"
#include "games/probes/probe_text.h"
#include "games/probes/running_game.h"
#include "games/runtime/journal_files.h"
#include "storage/process_identity.h"

namespace kova::games::gpu_priority {
namespace {

using probes::format_hex_code;

Result<std::uint32_t> read_class(platform::Platform& p, platform::ProcessHandle handle) {
  auto value = probes::query_gpu_scheduling_priority(p, handle);
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint32_t>(*value);
}

bool at_or_above_realtime(std::uint32_t value) { return static_cast<std::int32_t>(value) >= 5; }

GpuInstanceState tracked(const GpuWriteRequest& request, std::string image_path,
                         std::uint32_t current, std::uint64_t now) {
  GpuInstanceState instance;
  instance.key = request.key;
  instance.image_path = std::move(image_path);
  instance.policy_revision = request.policy_revision;
  instance.original = current;
  instance.current = current;
  instance.target = request.level;
  instance.phase = runtime::phase::kAlreadyTarget;
  instance.last_check = now;
  instance.stable = true;
  return instance;
}

}  // namespace

Result<GpuInstanceState> apply_gpu_target(GamesContext& context, GpuPriorityState& state,
                                          const GpuWriteRequest& request,
                                          const GpuWriteGuard& held) {
  platform::Platform& p = context.platform;
  const PriorityInstanceKey& key = request.key;
  auto found = probes::find_running_game_process(context, key.game_id);
  if (!found) return std::unexpected(found.error());
  if (found->pid != key.pid || found->creation_time != key.creation_time) {
    return fail("游戏实例已变化，拒绝写入 GPU 优先级");
  }
  auto created = storage::process_creation_time(p.processes, key.pid);
  if (!created) return std::unexpected(created.error());
  if (*created != key.creation_time) return fail("恢复目标 PID 已复用");
  auto image = storage::query_process_image_path(p.processes, key.pid);
  if (!image) return std::unexpected(image.error());
  if (runtime::normalize_path_for_compare(p.files, *image) !=
      runtime::normalize_path_for_compare(p.files, found->image_path)) {
    return fail("目标路径与事务日志不一致");
  }
  auto process = probes::open_process_limited_set(p.processes, key.pid);
  if (!process) return std::unexpected(process.error());
  auto current = read_class(p, process->handle());
  if (!current) return std::unexpected(current.error());
  if (request.level != kGpuHigh && request.level != kGpuRealtime)
    return fail("不支持的 GPU 调度优先级");
  if (at_or_above_realtime(*current) && *current != request.level) {
    return fail("当前游戏为实时 GPU 优先级，拒绝覆盖外部设置");
  }
  if (*current == request.level)
    return tracked(request, std::move(*image), *current, unix_seconds(p.clock));

  auto path = gpu_journal_path(p.environment, key);
  if (!path) return std::unexpected(path.error());
  const GpuPriorityJournal journal{1, key, *image, *current, request.level, unix_seconds(p.clock)};
  if (auto written = write_gpu_priority_journal(context, *path, journal, held); !written) {
    return std::unexpected(written.error());
  }
  // Windows grants the Realtime class only to a token with the privilege enabled; the
  // set call itself answers when it cannot be had.
  std::optional<probes::PrivilegeGuard> privilege;
  if (request.level == kGpuRealtime) {
    if (auto enabled = context.state.privileges.enable(p.security, probes::kIncreaseBasePriority)) {
      privilege.emplace(std::move(*enabled));
    }
  }
  std::string failure;
  const auto status = p.gpu.set_process_scheduling_priority_class(
      process->handle(), static_cast<std::int32_t>(request.level));
  if (probes::status_failed(status)) {
    failure = "设置游戏 GPU 调度优先级失败: " + format_hex_code(status);
  } else if (auto after = read_class(p, process->handle()); !after) {
    failure = after.error().message;
  } else if (*after != request.level) {
    failure = "GPU 调度优先级写入后精确回读不一致";
  }
  privilege.reset();
  if (!failure.empty()) {
    if (auto kept = restore_gpu_from_journal(context, *path, journal, held)) {
      failure += "; 自动恢复失败，已保留事务日志: " + *kept;
      state.restore_blocked = failure;
    }
    return fail(failure);
  }

  const std::uint64_t now = unix_seconds(p.clock);
  GpuInstanceState instance = tracked(request, std::move(*image), *current, now);
  instance.current = request.level;
  instance.phase = runtime::phase::kApplied;
  instance.applied_by_tool = true;
  instance.stable = false;
  instance.journal_path = std::move(*path);
  instance.window = runtime::new_write_attempt_window(now);
  context.state.timeline.record_policy_write(p.timing, "游戏 GPU 调度优先级写入");
  return instance;
}

Result<std::uint32_t> reassert_gpu_target(GamesContext& context, const GpuInstanceState& instance,
                                          const GpuWriteGuard&) {
  platform::Platform& p = context.platform;
  auto found = probes::find_running_game_process(context, instance.key.game_id);
  if (!found) return std::unexpected(found.error());
  if (found->pid != instance.key.pid || found->creation_time != instance.key.creation_time) {
    return fail("游戏实例已变化");
  }
  auto process = probes::open_process_limited_set(p.processes, found->pid);
  if (!process) return std::unexpected(process.error());
  if (auto same = probes::verify_process_image_path(p, process->handle(), *found); !same) {
    return std::unexpected(same.error());
  }
  auto current = read_class(p, process->handle());
  if (!current) return std::unexpected(current.error());
  if (*current == instance.target) return *current;
  if (static_cast<std::int32_t>(*current) > static_cast<std::int32_t>(kGpuHigh)) {
    return fail("GPU 已被外部改为实时优先级，拒绝覆盖");
  }
  const auto status = p.gpu.set_process_scheduling_priority_class(
      process->handle(), static_cast<std::int32_t>(instance.target));
  if (probes::status_failed(status))
    return fail("重新应用 GPU 调度优先级失败: " + format_hex_code(status));
  auto after = read_class(p, process->handle());
  if (!after) return std::unexpected(after.error());
  if (*after != instance.target) return fail("重新应用 GPU 调度优先级后回读不一致");
  return *after;
}

Result<std::uint32_t> read_gpu_class(GamesContext& context, std::uint32_t pid) {
  platform::Platform& p = context.platform;
  auto process = probes::open_process_limited_set(p.processes, pid);
  if (!process) return std::unexpected(process.error());
  return read_class(p, process->handle());
}

}  // namespace kova::games::gpu_priority
