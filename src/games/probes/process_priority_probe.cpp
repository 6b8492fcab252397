#include "games/probes/process_priority_probe.h"

#include <algorithm>
#include <array>

#include "games/game_id.h"
#include "games/policy/policy_store.h"
#include "games/probes/probe_text.h"
#include "platform/priorities.h"

namespace kova::games::probes {

namespace {

namespace prio = platform::priority;

constexpr std::string_view kProcessJournalEnding = "-process-high.json";

// The classes a journal may name: anything else was not written by the probe.
constexpr std::array<std::uint32_t, 5> kReplayableClasses{prio::kNormalClass, prio::kIdleClass,
                                                          prio::kHighClass, prio::kBelowNormalClass,
                                                          prio::kAboveNormalClass};

// Puts `original` back and checks it; nullopt when it reads back exactly.
std::optional<std::string> put_back(platform::Platform& p, platform::ProcessHandle process,
                                    std::uint32_t original, std::string_view set_failed,
                                    std::string_view mismatch) {
  auto set = p.priorities.set_priority_class(process, original);
  if (!set) return std::string(set_failed) + system_error_text(set.error());
  auto now = read_priority_class(p, process);
  if (!now) return now.error().message;
  if (*now != original) return std::string(mismatch);
  return std::nullopt;
}

ProbeJournalKind priority_journal_kind(platform::Platform& p) {
  return {kPriorityProbeFolder,
          [](std::uint32_t) { return std::string("进程优先级恢复日志版本不受支持"); },
          [&p](std::string_view text) -> Result<ParsedProbeJournal> {
            auto journal = json::decode_text<PriorityJournal>(text);
            if (!journal) return std::unexpected(journal.error());
            ParsedProbeJournal parsed = parsed_journal_head(*journal);
            const std::uint32_t original = journal->original_priority;
            if (std::ranges::find(kReplayableClasses, original) == kReplayableClasses.end()) {
              parsed.refusal = "恢复日志记录的原值无效，保留日志";
            }
            parsed.restore = [&p, original](LimitedProcess& process) -> std::optional<std::string> {
              // Only the probe's own High is taken back; any other class is someone
              // else's later choice and stays.
              auto current = read_priority_class(p, process.handle());
              if (!current) return current.error().message;
              if (*current != prio::kHighClass) return std::nullopt;
              return put_back(p, process.handle(), original, "恢复日志中的进程优先级失败: ",
                              "恢复日志中的进程优先级回读不一致，保留日志");
            };
            return parsed;
          }};
}

}  // namespace

std::string game_priority_class_name(std::uint32_t priority_class) {
  if (priority_class == prio::kHighClass) return "High";
  if (priority_class == prio::kRealtimeClass) return "Realtime";
  return format_hex_code(priority_class);
}

Result<std::uint32_t> read_priority_class(platform::Platform& platform,
                                          platform::ProcessHandle process) {
  auto value = platform.priorities.priority_class(process);
  if (!value) return fail("读取游戏进程优先级失败: " + system_error_text(value.error()));
  return *value;
}

Result<void> restore_process_priority_probe_journal(platform::Platform& platform,
                                                    const RuntimeWriteGuard& held) {
  return recover_probe_journals(platform, priority_journal_kind(platform), held);
}

Result<GameProcessPriorityProbeReport> probe_game_process_priority_high(GamesContext& context,
                                                                        std::string_view game_id,
                                                                        std::uint8_t hold_seconds) {
  if (hold_seconds < 5 || hold_seconds > 10) return fail("真实游戏进程 High 验证只允许 5–10 秒");
  // The id names the journal: refuse it before anything is read, written or deleted.
  if (!game_id_names_file(game_id)) return fail(std::string(kGameIdRefusedAsFileName));
  platform::Platform& p = context.platform;
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  if (auto recovered = restore_process_priority_probe_journal(p, held); !recovered) {
    return std::unexpected(recovered.error());
  }
  auto target = find_running_game_process(context, game_id);
  if (!target) return std::unexpected(target.error());
  auto policy = load_game_policy(context, game_id);
  if (!policy) return std::unexpected(policy.error());
  if (policy->process_priority != "high")
    return fail("当前策略未选择进程 High，拒绝验证与配置不一致的目标");
  auto process = open_process_limited_set(p.processes, target->pid);
  if (!process) return std::unexpected(process.error());
  if (auto same = verify_process_image_path(p, process->handle(), *target); !same) {
    return std::unexpected(same.error());
  }
  auto original = read_priority_class(p, process->handle());
  if (!original) return std::unexpected(original.error());
  if (*original == prio::kRealtimeClass)
    return fail("当前游戏进程为 Realtime，拒绝将其降级为 High");

  const platform::ProcessHandle handle = process->handle();
  SettingCalls calls{
      [&p, handle](std::int64_t value) {
        auto set = p.priorities.set_priority_class(handle, static_cast<std::uint32_t>(value));
        return SettingWrite{
            std::nullopt,
            set ? std::nullopt : std::optional<std::string>(system_error_text(set.error()))};
      },
      [&p, handle]() -> Result<std::int64_t> { return read_priority_class(p, handle); },
      [](std::int64_t value) {
        return game_priority_class_name(static_cast<std::uint32_t>(value));
      }};
  GameProcessPriorityProbeReport report;
  const SettingProbeRun run{kPriorityProbeFolder,
                            kProcessJournalEnding,
                            game_id,
                            hold_seconds,
                            *original,
                            prio::kHighClass,
                            std::move(calls),
                            {"设置游戏进程 High 失败: ", "进程 High 写入后精确回读不一致",
                             "恢复游戏进程原优先级失败: ", "进程优先级恢复后精确回读不一致"},
                            {}};
  if (auto ran = run_setting_probe(context, *target, run, report); !ran)
    return std::unexpected(ran.error());
  return report;
}

}  // namespace kova::games::probes
