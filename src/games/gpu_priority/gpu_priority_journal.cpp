/*
 * Writes the record of a game's GPU class before it is raised, and puts the class back from that
 * record. A single restore identifies the process, checks that it still has the written class,
 * sets the original, reads it back and only then removes the file. The folder replay sends each
 * journal through decoding, schema and value checks before that same restore.
 */
#include "games/gpu_priority/gpu_priority_journal.h"

#include "games/gpu_priority/gpu_priority_state.h"
#include "games/probes/probe_calls.h"
#include "games/probes/probe_text.h"
#include "games/runtime/journal_files.h"

namespace kova::games::gpu_priority {
namespace {

const runtime::IdentityTexts kRestoreIdentity{
    .creation_time_unreadable = "恢复目标仍存在但无法确认创建时间，保留日志: ",
    .image_path_unreadable = "恢复目标仍存在但无法确认路径，保留日志: ",
    .path_mismatch = "恢复目标路径与事务日志不一致，保留日志",
    .set_rights_unavailable = "恢复目标仍存在但无法取得设置权限，保留日志: ",
};

// Only what the maintainer itself writes: High or Realtime over a lower class. A
// journal is user-writable; anything else is not played back into a process.
bool journal_values_valid(const GpuPriorityJournal& journal) {
  // Compared as signed numbers, so a stored original of 4294967295 counts as -1, below the target.
  // An original equal to the target is refused.
  const auto target = static_cast<std::int32_t>(journal.target_priority);
  return (journal.target_priority == kGpuHigh || journal.target_priority == kGpuRealtime) &&
         static_cast<std::int32_t>(journal.original_priority) < target;
}

void append(std::optional<std::string>& joined, const std::string& text) {
  if (joined)
    *joined += "; " + text;
  else
    joined = text;
}

}  // namespace

Result<std::string> gpu_journal_path(platform::Environment& environment,
                                     const runtime::PriorityInstanceKey& key) {
  return runtime::priority_journal_path(environment, kGpuJournalFolder, key, kGpuGameIdRefused);
}

// The guard is unnamed because only its presence matters: a caller has to hold a lock to have one
// to pass.
Result<void> write_gpu_priority_journal(GamesContext& context, const std::string& path,
                                        const GpuPriorityJournal& journal, const GpuWriteGuard&) {
  return runtime::write_priority_journal(context.writer, path, journal);
}

std::optional<std::string> restore_gpu_from_journal(GamesContext& context, const std::string& path,
                                                    const GpuPriorityJournal& journal,
                                                    const GpuWriteGuard&) {
  platform::Platform& p = context.platform;
  auto target = runtime::open_journal_instance(context, path, journal, kRestoreIdentity);
  // Without a process there is nothing to set; the error is passed on as it is, and may be empty.
  if (!target.process) return target.error;
  const platform::ProcessHandle handle = target.process->handle();
  auto current = probes::query_gpu_scheduling_priority(p, handle);
  if (!current) return current.error().message;
  // With a journal saying 2 was raised to 4, a reading of 3 means somebody else has changed the
  // class since. It is left at 3 and only the journal goes.
  if (static_cast<std::uint32_t>(*current) != journal.target_priority) {
    return runtime::remove_file_if_present(p, path);
  }
  const auto status = p.gpu.set_process_scheduling_priority_class(
      handle, static_cast<std::int32_t>(journal.original_priority));
  if (probes::status_failed(status))
    return "恢复游戏 GPU 优先级失败: " + probes::format_hex_code(status);
  auto after = probes::query_gpu_scheduling_priority(p, handle);
  if (!after) return after.error().message;
  // A successful status is not taken as proof. The journal is the lasting record of the original
  // class, so it stays until the read-back matches.
  if (static_cast<std::uint32_t>(*after) != journal.original_priority)
    return "恢复游戏 GPU 优先级后精确回读不一致";
  return runtime::remove_file_if_present(p, path);
}

GpuJournalReplay restore_gpu_priority_journal(GamesContext& context, const GpuWriteGuard& held) {
  GpuJournalReplay replay;
  replay.report = runtime::walk_journal_folder(
      context.platform, kGpuJournalFolder,
      [&](const std::string& path, const std::string& text) -> std::optional<std::string> {
        auto journal = json::decode_text<GpuPriorityJournal>(text);
        if (!journal) return journal.error().message;
        if (journal->schema_version != 1) return std::string(kGpuJournalVersionRefused);
        if (!journal_values_valid(*journal)) return std::string(runtime::kJournalValuesInvalid);
        auto failed = restore_gpu_from_journal(context, path, *journal, held);
        // Only this failure also goes into blocking. The refusals above return earlier, so a
        // damaged journal is reported without stopping new writes.
        if (failed) append(replay.blocking, path + ": " + *failed);
        return failed;
      });
  return replay;
}

}  // namespace kova::games::gpu_priority
