/*
 * Tries a game's CPU plan on the running game for a few seconds and then puts the earlier
 * placement back. Everything that can be refused is checked first; then the earlier value goes to
 * a journal, the plan is written and held, the old value is restored, and the journal is deleted.
 * That order matters: from the first write until a confirmed restore, a file on disk says how to
 * undo the change. The schedule mode picks between an affinity mask and CPU Sets, and the same
 * steps serve both.
 */
#include "games/probes/game_cpu_probe.h"

#include <algorithm>
#include <chrono>

#include "games/core_isolation/global_core_isolation.h"
#include "games/game_id.h"
#include "games/policy/policy_store.h"
#include "games/probes/cpu_plan_calls.h"
#include "games/probes/cpu_probe_journal.h"
#include "games/probes/probe_text.h"
#include "games/probes/running_game.h"
#include "games/runtime/journal_files.h"
#include "platform/stop_sleep.h"

namespace kova::games::probes {

namespace {

// Ids 4 and 6 give "[4, 6]"; an empty list gives "[]".
std::string ids_text(const std::vector<std::uint32_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
  return text + "]";
}

// The change and its read-back, then the earlier plan and its read-back, by kind.
struct PlanWrites {
  // A reference, so this object must not outlive the platform it was built from.
  platform::CpuSets& cpu_sets;
  platform::ProcessHandle process;

  // The text read back, or nullopt with `error` set.
  std::optional<std::string> write_mask(std::uint64_t mask, const char* set_failed, const char* differs,
                                        std::optional<std::string>& error) {
    if (auto set = cpu_sets.set_process_affinity_mask(process, mask); !set) {
      error = set_failed + system_error_text(set.error());
      return std::nullopt;
    }
    auto read = get_process_affinity_checked(cpu_sets, process);
    if (!read) {
      error = read.error().message;
      return std::nullopt;
    }
    // On a mismatch both results are given: the error is set and the mask actually read is still
    // returned.
    if (read->process != mask) error = differs;
    return format_affinity_mask(read->process);
  }
  std::optional<std::string> write_ids(const std::vector<std::uint32_t>& ids, const char* differs,
                                       std::optional<std::string>& error) {
    auto read = set_process_default_cpu_sets_checked(cpu_sets, process, ids);
    if (!read) {
      error = read.error().message;
      return std::nullopt;
    }
    // Compares order as well as content, so `ids` must come in ascending; the read-back is sorted.
    if (*read != ids) error = differs;
    return ids_text(*read);
  }
};

}  // namespace

Result<GameCpuSchedulingReport> probe_game_cpu_scheduling(GamesContext& context, std::string_view game_id,
                                                          std::uint8_t hold_seconds) {
  // Both ends are allowed: 5 and 10 pass, 4 and 11 are refused.
  if (hold_seconds < 5 || hold_seconds > 10) return fail("真实游戏短时验证只允许 5–10 秒");
  // The id names the journal: refuse it before anything is read, written or deleted.
  if (!game_id_names_file(game_id)) return fail(std::string(kGameIdRefusedAsFileName));
  platform::Platform& p = context.platform;
  // Held until the function returns, the hold included, so whoever else needs this lock waits for
  // the restore.
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  // Has to precede the read of the current placement; otherwise a value left by an interrupted
  // probe would be recorded as the game's own.
  if (auto recovered = restore_cpu_probe_journal(context, held); !recovered) return std::unexpected(recovered.error());

  auto target = find_running_game_process(context, game_id);
  if (!target) return std::unexpected(target.error());
  auto policy = load_game_policy(context, game_id);
  if (!policy) return std::unexpected(policy.error());
  auto isolation = load_global_core_isolation(context);
  if (!isolation) return std::unexpected(isolation.error());
  auto plan = resolve_game_core_isolation(context, *isolation, policy->cpu_set_ids);
  if (!plan) return std::unexpected(plan.error());
  auto process = open_process_limited_set(p.processes, target->pid);
  if (!process) return std::unexpected(process.error());
  // The pid was looked up before the handle was opened, so the opened process is checked against
  // the found game before anything is read from it or written to it.
  if (auto same = verify_process_image_path(p, process->handle(), *target); !same) {
    return std::unexpected(same.error());
  }

  GameCpuSchedulingReport report;
  report.game_id = target->game_id;
  report.game_name = target->game_name;
  report.process_name = target->process_name;
  report.pid = target->pid;
  report.creation_time = target->creation_time;
  report.hold_seconds = hold_seconds;
  report.schedule_mode = policy->core_schedule_mode;

  const bool hard = policy->core_schedule_mode == "affinity";
  // Any mode other than these two is refused here, before the journal and the first write.
  if (!hard && policy->core_schedule_mode != "cpu_sets") return fail("当前游戏策略包含未知 CPU 调度模式");
  std::vector<std::uint32_t> target_ids = plan->game_cpu_set_ids;
  // The read-back is ascending and is compared as a whole, so the target is put in the same form:
  // 6, 4, 6 becomes 4, 6.
  std::ranges::sort(target_ids);
  target_ids.erase(std::ranges::unique(target_ids).begin(), target_ids.end());
  std::uint64_t target_mask = 0;
  std::uint64_t previous_mask = 0;
  std::vector<std::uint32_t> previous_ids;
  if (hard) {
    auto topology = context.read_topology();
    if (!topology) return std::unexpected(topology.error());
    auto mask = check_hard_affinity_expressible(p.cpu_sets, target_ids, *topology);
    if (!mask) return std::unexpected(mask.error());
    auto masks = get_process_affinity_checked(p.cpu_sets, process->handle());
    if (!masks) return std::unexpected(masks.error());
    // A processor outside the system mask is refused now, while the game is still untouched.
    if ((*mask & ~masks->system) != 0) return fail("策略选择包含当前系统亲和性掩码之外的处理器");
    target_mask = *mask;
    previous_mask = masks->process;
    report.original_value = format_affinity_mask(previous_mask);
    report.target_value = format_affinity_mask(target_mask);
  } else {
    auto ids = get_process_default_cpu_sets_checked(p.cpu_sets, process->handle());
    if (!ids) return std::unexpected(ids.error());
    previous_ids = std::move(*ids);
    report.original_value = ids_text(previous_ids);
    report.target_value = ids_text(target_ids);
  }

  const CpuProbeKind kind = hard ? CpuProbeKind::hard_affinity : CpuProbeKind::cpu_sets;
  auto path = cpu_probe_journal_path(p.environment, game_id, target->pid, kind);
  if (!path) return std::unexpected(path.error());
  // Only the original that matches `kind` holds a value; the other stays empty or zero. The
  // creation time lets recovery recognise this very instance.
  const CpuProbeJournal journal{1,    std::string(game_id),  target->pid, target->creation_time, kind,
                                {kind, previous_ids, previous_mask}, unix_seconds(p.clock)};
  // Written before the game is changed: if this fails the probe ends with nothing to undo, and if
  // the program dies later the next recovery finds the old value.
  if (auto written = write_cpu_probe_journal(context.writer, *path, journal); !written) {
    return std::unexpected(written.error());
  }

  PlanWrites writes{p.cpu_sets, process->handle()};
  report.readback_value =
      hard ? writes.write_mask(target_mask, "设置游戏硬亲和性失败: ", "硬亲和性写入后精确回读不一致", report.apply_error)
           : writes.write_ids(target_ids, "CPU Sets 写入后精确回读不一致", report.apply_error);
  // The exit ends the hold at once: the game gets its own value back now.
  const bool held_out = report.apply_error || platform::sleep_unless_stopped(p.clock, std::chrono::seconds(hold_seconds),
                                                                            context.state.holds_end.token());
  // Runs after a failed change and after a hold cut short as well. A failed change skips the hold
  // through the short circuit above and still counts as held out, so its report is returned.
  report.restored_value = hard ? writes.write_mask(previous_mask, "恢复游戏硬亲和性失败: ",
                                                   "硬亲和性恢复后精确回读不一致", report.restore_error)
                               : writes.write_ids(previous_ids, "CPU Sets 恢复后精确回读不一致", report.restore_error);
  // If the restore failed, the journal stays on disk so that a later recovery pass can try again.
  if (!report.restore_error) {
    if (auto kept = runtime::remove_file_if_present(p, *path)) return fail(*kept);
  }
  // Reported only after the restore and the journal's removal, so ending early does not leave the
  // plan on the game unattended.
  if (!held_out) return fail(kProbeHoldEndedByQuit);
  report.supported = !report.apply_error && !report.restore_error;
  return report;
}

}  // namespace kova::games::probes
