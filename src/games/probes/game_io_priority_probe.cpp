#include "games/probes/game_io_priority_probe.h"

#include <chrono>

#include "games/game_id.h"
#include "games/policy/policy_store.h"
#include "games/probes/probe_calls.h"
#include "games/probes/probe_text.h"
#include "games/runtime/journal_files.h"

namespace kova::games::probes {

namespace {

constexpr std::string_view kIoJournalEnding = "-io-high.json";
// The lowest value the probe never overwrites or lowers.
constexpr std::uint32_t kIoPriorityCritical = 4;

ProbeJournalKind io_journal_kind(GamesContext& context) {
  return {kIoProbeFolder,
          [](std::uint32_t schema) { return "不支持的 I/O 恢复日志版本 " + std::to_string(schema); },
          [&context](std::string_view text) -> Result<ParsedProbeJournal> {
            auto journal = json::decode_text<IoProbeJournal>(text);
            if (!journal) return std::unexpected(journal.error());
            ParsedProbeJournal parsed{journal->schema, journal->pid, journal->creation_time, std::nullopt, {}};
            if (journal->original_priority >= kIoPriorityCritical) {
              parsed.refusal = "恢复日志记录的原值无效，保留日志";
            }
            const std::uint32_t original = journal->original_priority;
            parsed.restore = [&context, original](LimitedProcess& process) -> std::optional<std::string> {
              platform::Platform& p = context.platform;
              auto api = load_ntdll_process_information(p);
              if (!api) return "恢复日志时无法加载 I/O 优先级接口，保留日志: " + api.error().message;
              auto privilege = context.state.privileges.enable(p.security, kIncreaseBasePriority);
              if (!privilege) return "恢复日志时无法启用所需权限，保留日志: " + privilege.error().message;
              // Only the probe's own High is taken back; any other value is someone
              // else's later choice and stays.
              auto current = api->query_io_priority(process.handle());
              if (!current) return current.error().message;
              if (*current != kIoPriorityHigh) return std::nullopt;
              const auto status = api->set_io_priority(process.handle(), original);
              if (status_failed(status)) return "恢复日志中的 I/O 优先级失败: " + format_hex_code(status) + "，保留日志";
              auto after = api->query_io_priority(process.handle());
              if (!after) return after.error().message;
              if (*after != original) return std::string("恢复日志中的 I/O 优先级回读不一致，保留日志");
              return std::nullopt;
            };
            return parsed;
          }};
}

}  // namespace

Result<void> restore_io_priority_probe_journal(GamesContext& context, const RuntimeWriteGuard& held) {
  return recover_probe_journals(context.platform, io_journal_kind(context), held);
}

Result<GameIoPriorityProbeReport> probe_game_io_priority_high(GamesContext& context, std::string_view game_id,
                                                              std::uint8_t hold_seconds) {
  if (hold_seconds < 5 || hold_seconds > 10) return fail("真实游戏验证时长必须为 5-10 秒");
  // The id names the journal: refuse it before anything is read, written or deleted.
  if (!game_id_names_file(game_id)) return fail(std::string(kGameIdRefusedAsFileName));
  platform::Platform& p = context.platform;
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  if (auto recovered = restore_io_priority_probe_journal(context, held); !recovered) {
    return std::unexpected(recovered.error());
  }
  auto policy = load_game_policy(context, game_id);
  if (!policy) return std::unexpected(policy.error());
  if (policy->io_priority != "high") return fail("请先把该游戏的 I/O 优先级设为 High 并保存策略");
  auto target = find_running_game_process(context, game_id);
  if (!target) return std::unexpected(target.error());
  auto process = open_process_limited_set(p.processes, target->pid);
  if (!process) return std::unexpected(process.error());
  if (auto same = verify_process_image_path(p, process->handle(), *target); !same) {
    return std::unexpected(same.error());
  }
  auto api = load_ntdll_process_information(p);
  if (!api) return std::unexpected(api.error());
  auto original = api->query_io_priority(process->handle());
  if (!original) return std::unexpected(original.error());
  if (*original >= kIoPriorityCritical) return fail("目标当前为 Critical I/O 优先级，工具永久拒绝覆盖或降级");
  auto privilege = context.state.privileges.enable(p.security, kIncreaseBasePriority);
  if (!privilege) return std::unexpected(privilege.error());

  auto path = probe_journal_path(p.environment, kIoProbeFolder, game_id, target->pid, kIoJournalEnding);
  if (!path) return std::unexpected(path.error());
  const IoProbeJournal journal{1, std::string(game_id), target->pid, target->creation_time, *original,
                               unix_seconds(p.clock)};
  if (auto written = write_probe_journal(context.writer, *path, json::encode(journal)); !written) {
    return std::unexpected(written.error());
  }

  GameIoPriorityProbeReport report;
  report.game_id = target->game_id;
  report.game_name = target->game_name;
  report.process_name = target->process_name;
  report.pid = target->pid;
  report.creation_time = target->creation_time;
  report.hold_seconds = hold_seconds;
  report.original_priority = io_priority_name(*original);
  report.already_target = *original == kIoPriorityHigh;

  const std::uint32_t applied = api->set_io_priority(process->handle(), kIoPriorityHigh);
  report.apply_status = format_hex_code(applied);
  if (status_failed(applied)) {
    report.apply_error = "设置游戏 I/O High 失败: " + *report.apply_status;
  } else if (auto now = api->query_io_priority(process->handle()); !now) {
    report.apply_error = now.error().message;
  } else {
    report.readback_priority = io_priority_name(*now);
    if (*now != kIoPriorityHigh) report.apply_error = "I/O High 写入后精确回读不一致";
  }
  if (!report.apply_error) p.clock.sleep_for(std::chrono::seconds(hold_seconds));
  const std::uint32_t restored = api->set_io_priority(process->handle(), *original);
  report.restore_status = format_hex_code(restored);
  if (status_failed(restored)) {
    report.restore_error = "恢复游戏原 I/O 优先级失败: " + *report.restore_status;
  } else if (auto now = api->query_io_priority(process->handle()); !now) {
    report.restore_error = now.error().message;
  } else {
    report.restored_priority = io_priority_name(*now);
    if (*now != *original) report.restore_error = "I/O 优先级恢复后精确回读不一致";
  }
  // The privilege ends with the change; removing the journal needs none.
  { const PrivilegeGuard ended = std::move(*privilege); }
  if (!report.restore_error) {
    if (auto kept = runtime::remove_file_if_present(p.files, *path)) return fail(*kept);
  }
  report.supported = !report.apply_error && !report.restore_error;
  return report;
}

}  // namespace kova::games::probes
