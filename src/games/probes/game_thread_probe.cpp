#include "games/probes/game_thread_probe.h"

#include "games/policy/policy_store.h"
#include "games/probes/probe_text.h"
#include "games/probes/thread_calls.h"
#include "platform/priorities.h"

namespace kova::games::probes {

namespace {

namespace prio = platform::priority;

// The values a raise can have started from; a journal naming anything else was not
// written by a raise and is not replayed.
bool restorable_original(std::int32_t value) {
  return value == prio::kThreadIdle || value == prio::kThreadLowest || value == prio::kThreadBelowNormal ||
         value == prio::kThreadNormal;
}

// nullopt: settled (the thread is gone, reused, changed by someone else since, or put
// back and read back); otherwise the item, and the journal stays.
std::optional<std::string> restore_thread(platform::Platform& p, const ThreadProbeJournal& journal) {
  auto thread = open_thread_limited(p.processes, journal.tid);
  if (!thread) {
    if (!thread_id_present(p.processes, journal.tid)) return std::nullopt;
    return "恢复目标线程仍存在，保留日志: " + thread.error().message;
  }
  auto owner = p.processes.process_id_of_thread(thread->handle());
  if (!owner) return "恢复时读取线程所属进程失败，保留日志: " + system_error_text(owner.error());
  if (*owner != journal.pid) return std::nullopt;
  auto created = thread_creation_time(p.processes, thread->handle());
  if (!created) return created.error().message;
  if (*created != journal.thread_creation_time) return std::nullopt;
  auto current = get_thread_priority_checked(p.priorities, thread->handle());
  if (!current) return current.error().message;
  // Only the raise is taken back; any other value is someone else's later choice.
  if (*current != prio::kThreadAboveNormal) return std::nullopt;
  if (auto set = p.priorities.set_thread_priority(thread->handle(), journal.original_priority); !set) {
    return "恢复日志中的线程优先级失败: " + system_error_text(set.error());
  }
  auto after = get_thread_priority_checked(p.priorities, thread->handle());
  if (!after) return after.error().message;
  if (*after != journal.original_priority) return std::string("恢复日志中的线程优先级回读不一致，保留日志");
  return std::nullopt;
}

ProbeJournalKind thread_journal_kind(platform::Platform& p) {
  return {kThreadProbeFolder,
          [](std::uint32_t schema) { return "不支持的线程恢复日志版本 " + std::to_string(schema); },
          [&p](std::string_view text) -> Result<ParsedProbeJournal> {
            auto journal = json::decode_text<ThreadProbeJournal>(text);
            if (!journal) return std::unexpected(journal.error());
            ParsedProbeJournal parsed = parsed_journal_head(*journal);
            if (!restorable_original(journal->original_priority)) parsed.refusal = "恢复日志记录的原值无效，保留日志";
            parsed.restore_without_process = [&p, j = *journal] { return restore_thread(p, j); };
            return parsed;
          }};
}

}  // namespace

Result<void> restore_thread_probe_journal(platform::Platform& platform, const RuntimeWriteGuard& held) {
  return recover_probe_journals(platform, thread_journal_kind(platform), held);
}

Result<void> probe_game_thread_above_normal(GamesContext& context, std::string_view game_id, std::string_view,
                                            std::uint32_t, std::uint8_t hold_seconds) {
  if (hold_seconds < 5 || hold_seconds > 10) return fail("真实线程验证时长必须为 5-10 秒");
  const RuntimeWriteGuard held(context.state.runtime_write_lock);
  if (auto recovered = restore_thread_probe_journal(context.platform, held); !recovered) {
    return std::unexpected(recovered.error());
  }
  auto policy = load_game_policy(context, game_id);
  if (!policy) return std::unexpected(policy.error());
  constexpr std::string_view kNotAllowed = "当前策略未允许用户确认后的线程验证";
  // The store reads a stored "confirm" as "off", so every call that gets here ends here.
  if (policy->thread_mode != "confirm") return fail(std::string(kNotAllowed));
  return fail(std::string(kNotAllowed));
}

}  // namespace kova::games::probes
