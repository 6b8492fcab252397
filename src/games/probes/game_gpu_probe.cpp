/*
 * Raises a running game's GPU scheduling class to High for the hold time and puts the old class
 * back, all under one runtime write guard. Journals left by an earlier run are settled first, then
 * the saved policy is checked, the game opened and its present class read; this order keeps a
 * leftover High from being taken for the game's own value. The change itself runs in
 * run_setting_probe, which gets the GPU calls as callbacks and fills the report. Recovery takes a
 * separate path, where each parsed journal supplies its own restore callback.
 */
#include "games/probes/game_gpu_probe.h"

#include "games/game_id.h"
#include "games/policy/policy_store.h"
#include "games/probes/probe_calls.h"
#include "games/probes/probe_text.h"
#include "platform/gpu.h"

namespace kova::games::probes {

namespace {

constexpr std::string_view kJournalEnding = "-gpu-high.json";

// A negative value is caught before the cast to unsigned: -1 gives "Unknown(-1)", where the cast
// alone would look up 4294967295.
std::string class_name(std::int32_t value) {
  return value < 0 ? "Unknown(" + std::to_string(value) + ")"
                   : gpu_priority_class_name(static_cast<std::uint32_t>(value));
}

ProbeJournalKind gpu_journal_kind(platform::Platform& p) {
  return {
      kGpuProbeFolder,
      [](std::uint32_t schema) { return "不支持的 GPU 恢复日志版本 " + std::to_string(schema); },
      [&p](std::string_view text) -> Result<ParsedProbeJournal> {
        auto journal = json::decode_text<GpuProbeJournal>(text);
        if (!journal) return std::unexpected(journal.error());
        ParsedProbeJournal parsed = parsed_journal_head(*journal);
        const std::int32_t original = journal->original_priority;
        // Idle and High themselves are accepted. A class above High is refused because the probe
        // turns such a game away before changing it, so it cannot be a genuine starting value.
        if (original < platform::kGpuPriorityIdle || original > platform::kGpuPriorityHigh) {
          parsed.refusal = "恢复日志记录的原值无效，保留日志";
        }
        // original is copied because the decoded journal dies when this parser returns, while p is
        // held by reference and must outlive the callback. An empty result means settled; a string
        // says why it is not.
        parsed.restore = [&p, original](LimitedProcess& process) -> std::optional<std::string> {
          // Only the probe's own High is taken back; any other class is someone
          // else's later choice and stays.
          auto current = query_gpu_scheduling_priority(p, process.handle());
          if (!current) return current.error().message;
          if (*current != platform::kGpuPriorityHigh) return std::nullopt;
          const auto status =
              p.gpu.set_process_scheduling_priority_class(process.handle(), original);
          if (status_failed(status)) {
            return "恢复日志中的 GPU 调度优先级失败: " + format_hex_code(status) + "，保留日志";
          }
          // A write that reports success is not taken as proof: the journal counts as settled only
          // once the old class reads back.
          auto after = query_gpu_scheduling_priority(p, process.handle());
          if (!after) return after.error().message;
          if (*after != original)
            return std::string("恢复日志中的 GPU 调度优先级回读不一致，保留日志");
          return std::nullopt;
        };
        return parsed;
      }};
}

}  // namespace

Result<void> restore_gpu_probe_journal(platform::Platform& platform,
                                       const RuntimeWriteGuard& held) {
  return recover_probe_journals(platform, gpu_journal_kind(platform), held);
}

Result<GameGpuSchedulingProbeReport> probe_game_gpu_high(GamesContext& context,
                                                         std::string_view game_id,
                                                         std::uint8_t hold_seconds) {
  if (hold_seconds < 5 || hold_seconds > 10) return fail("真实游戏验证时长必须为 5-10 秒");
  // The id names the journal: refuse it before anything is read, written or deleted.
  if (!game_id_names_file(game_id)) return fail(std::string(kGameIdRefusedAsFileName));
  platform::Platform& p = context.platform;
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  if (auto recovered = restore_gpu_probe_journal(p, held); !recovered)
    return std::unexpected(recovered.error());
  auto policy = load_game_policy(context, game_id);
  if (!policy) return std::unexpected(policy.error());
  if (policy->gpu_priority != "high")
    return fail("请先把该游戏的 GPU 调度优先级设为 High 并保存策略");
  auto game = open_running_game(context, game_id);
  if (!game) return std::unexpected(game.error());
  const platform::ProcessHandle handle = game->process.handle();
  auto original = query_gpu_scheduling_priority(p, handle);
  if (!original) return std::unexpected(original.error());
  // Checked before the probe writes anything to the game, so a refusal leaves its class as it was.
  if (*original > platform::kGpuPriorityHigh) {
    return fail("目标当前为 Realtime GPU 调度优先级，工具永久拒绝覆盖或降级");
  }
  // The shared frame works in 64-bit integers, so these callbacks convert to and from the 32-bit
  // GPU type. The handle comes from game, which must stay alive until the run below has ended.
  SettingCalls calls{
      [&p, handle](std::int64_t value) {
        const std::uint32_t status =
            p.gpu.set_process_scheduling_priority_class(handle, static_cast<std::int32_t>(value));
        const std::string code = format_hex_code(status);
        // On success the first member still carries the status code, while the second, the error,
        // stays empty.
        return SettingWrite{
            code, status_failed(status) ? std::optional<std::string>(code) : std::nullopt};
      },
      [&p, handle]() -> Result<std::int64_t> { return query_gpu_scheduling_priority(p, handle); },
      [](std::int64_t value) { return class_name(static_cast<std::int32_t>(value)); }};
  GameGpuSchedulingProbeReport report;
  const SettingProbeRun run{
      kGpuProbeFolder,
      kJournalEnding,
      game_id,
      hold_seconds,
      *original,
      platform::kGpuPriorityHigh,
      std::move(calls),
      {"设置游戏 GPU High 失败: ", "GPU High 写入后精确回读不一致",
       "恢复游戏原 GPU 调度优先级失败: ", "GPU 调度优先级恢复后精确回读不一致"},
      {}};
  if (auto ran = run_setting_probe(context, game->target, run, report); !ran)
    return std::unexpected(ran.error());
  return report;
}

}  // namespace kova::games::probes
