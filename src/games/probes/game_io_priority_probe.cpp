/*
 * Raises a running game's I/O priority to High for the hold time and restores the value it had,
 * using process calls loaded from ntdll and a temporarily enabled privilege. The probe settles old
 * journals, checks the policy, opens the game and reads its priority before it enables the
 * privilege or changes anything. run_setting_probe then drives the change through callbacks that
 * borrow the loaded interface. Recovery shares none of those objects: each restore callback loads
 * the interface and enables the privilege for itself.
 */
#include "games/probes/game_io_priority_probe.h"

#include "games/game_id.h"
#include "games/policy/policy_store.h"
#include "games/probes/probe_calls.h"
#include "games/probes/probe_text.h"

namespace kova::games::probes {

namespace {

constexpr std::string_view kIoJournalEnding = "-io-high.json";
// The lowest value the probe never overwrites or lowers.
constexpr std::uint32_t kIoPriorityCritical = 4;

// Takes the whole context rather than the platform alone because a restore also needs the shared
// privilege state. The callbacks keep a reference to it, so the returned kind must not outlive the
// context.
ProbeJournalKind io_journal_kind(GamesContext& context) {
  return {
      kIoProbeFolder,
      [](std::uint32_t schema) { return "不支持的 I/O 恢复日志版本 " + std::to_string(schema); },
      [&context](std::string_view text) -> Result<ParsedProbeJournal> {
        auto journal = json::decode_text<IoProbeJournal>(text);
        if (!journal) return std::unexpected(journal.error());
        ParsedProbeJournal parsed = parsed_journal_head(*journal);
        // The value is unsigned, so only the upper bound needs a test: 3 passes, 4 and above are
        // refused.
        if (journal->original_priority >= kIoPriorityCritical) {
          parsed.refusal = "恢复日志记录的原值无效，保留日志";
        }
        const std::uint32_t original = journal->original_priority;
        // The restore value is captured by copy because the decoded journal is gone by the time
        // this runs.
        parsed.restore = [&context,
                          original](LimitedProcess& process) -> std::optional<std::string> {
          platform::Platform& p = context.platform;
          auto api = load_ntdll_process_information(p);
          if (!api) return "恢复日志时无法加载 I/O 优先级接口，保留日志: " + api.error().message;
          // The result stays in scope until the callback returns, so the privilege covers both the
          // write and the read back after it.
          auto privilege = context.state.privileges.enable(p.security, kIncreaseBasePriority);
          if (!privilege)
            return "恢复日志时无法启用所需权限，保留日志: " + privilege.error().message;
          // Only the probe's own High is taken back; any other value is someone
          // else's later choice and stays.
          auto current = api->query_io_priority(process.handle());
          if (!current) return current.error().message;
          // Finding another value counts as settled, not as a failure, and returns before any
          // write.
          if (*current != kIoPriorityHigh) return std::nullopt;
          const auto status = api->set_io_priority(process.handle(), original);
          if (status_failed(status))
            return "恢复日志中的 I/O 优先级失败: " + format_hex_code(status) + "，保留日志";
          // Success needs the old value to read back exactly; an accepted write alone would not
          // show that it took effect.
          auto after = api->query_io_priority(process.handle());
          if (!after) return after.error().message;
          if (*after != original) return std::string("恢复日志中的 I/O 优先级回读不一致，保留日志");
          return std::nullopt;
        };
        return parsed;
      }};
}

}  // namespace

Result<void> restore_io_priority_probe_journal(GamesContext& context,
                                               const RuntimeWriteGuard& held) {
  return recover_probe_journals(context.platform, io_journal_kind(context), held);
}

Result<GameIoPriorityProbeReport> probe_game_io_priority_high(GamesContext& context,
                                                              std::string_view game_id,
                                                              std::uint8_t hold_seconds) {
  if (hold_seconds < 5 || hold_seconds > 10) return fail("真实游戏验证时长必须为 5-10 秒");
  // The id names the journal: refuse it before anything is read, written or deleted.
  if (!game_id_names_file(game_id)) return fail(std::string(kGameIdRefusedAsFileName));
  platform::Platform& p = context.platform;
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  // Must come before the game's priority is read. If an interrupted run left High behind, reading
  // first would record High as the original and the later restore would keep it.
  if (auto recovered = restore_io_priority_probe_journal(context, held); !recovered) {
    return std::unexpected(recovered.error());
  }
  auto policy = load_game_policy(context, game_id);
  if (!policy) return std::unexpected(policy.error());
  if (policy->io_priority != "high") return fail("请先把该游戏的 I/O 优先级设为 High 并保存策略");
  auto game = open_running_game(context, game_id);
  if (!game) return std::unexpected(game.error());
  const platform::ProcessHandle handle = game->process.handle();
  auto api = load_ntdll_process_information(p);
  if (!api) return std::unexpected(api.error());
  // Read before the privilege is enabled, so a game at Critical is refused without the privilege
  // ever being switched on for the probe itself.
  auto original = api->query_io_priority(handle);
  if (!original) return std::unexpected(original.error());
  if (*original >= kIoPriorityCritical)
    return fail("目标当前为 Critical I/O 优先级，工具永久拒绝覆盖或降级");
  auto privilege = context.state.privileges.enable(p.security, kIncreaseBasePriority);
  if (!privilege) return std::unexpected(privilege.error());

  // The first two callbacks hold api by reference and the handle by value. Both api and game must
  // therefore outlive the run, which they do as locals of this function.
  SettingCalls calls{
      [&api, handle](std::int64_t value) {
        const std::uint32_t status =
            api->set_io_priority(handle, static_cast<std::uint32_t>(value));
        const std::string code = format_hex_code(status);
        // The status text is kept for success as well; the optional error is filled only when the
        // status is a failure.
        return SettingWrite{
            code, status_failed(status) ? std::optional<std::string>(code) : std::nullopt};
      },
      [&api, handle]() -> Result<std::int64_t> { return api->query_io_priority(handle); },
      [](std::int64_t value) { return io_priority_name(static_cast<std::uint32_t>(value)); }};
  GameIoPriorityProbeReport report;
  // The four messages go in the order apply failed, apply mismatch, restore failed, restore
  // mismatch. The last callback moves the privilege guard into a local that dies at once; if it is
  // not called, the guard lasts until this function returns.
  const SettingProbeRun run{kIoProbeFolder,
                            kIoJournalEnding,
                            game_id,
                            hold_seconds,
                            *original,
                            kIoPriorityHigh,
                            std::move(calls),
                            {"设置游戏 I/O High 失败: ", "I/O High 写入后精确回读不一致",
                             "恢复游戏原 I/O 优先级失败: ", "I/O 优先级恢复后精确回读不一致"},
                            // The privilege ends with the change; removing the journal needs none.
                            [&privilege] { const PrivilegeGuard ended = std::move(*privilege); }};
  if (auto ran = run_setting_probe(context, game->target, run, report); !ran)
    return std::unexpected(ran.error());
  return report;
}

}  // namespace kova::games::probes
