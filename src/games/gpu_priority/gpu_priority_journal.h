#pragma once
// The journal of the GPU priority maintainer: before a game's GPU scheduling class is
// raised, the class found is written to "runtime-process-gpu-journal/<game id>-<pid>-
// <creation time>.json" in the data folder (through the atomic writer). It goes only
// after a verified restore, or once the instance it names is gone or no longer holds
// the class written. The replay at the governor's start and at the restore of every
// runtime policy settles what an earlier run left. Every call needs runtime_write_lock.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "games/games_context.h"
#include "games/runtime/priority_journal.h"

namespace kova::games::gpu_priority {

inline constexpr std::string_view kGpuJournalFolder = "runtime-process-gpu-journal";
// A game id that may not name a file gets no journal, and so no write.
inline constexpr std::string_view kGpuGameIdRefused = "游戏 id 不能用作恢复日志文件名";
inline constexpr std::string_view kGpuJournalVersionRefused = "GPU 优先级事务日志版本不受支持";

// The guard of the held runtime_write_lock.
using GpuWriteGuard = std::lock_guard<std::mutex>;
// Same fields as the other priority journals: schema_version, key, exe_path,
// original_priority, target_priority, saved_at; classes as numbers.
using GpuPriorityJournal = runtime::PriorityJournal;

Result<std::string> gpu_journal_path(platform::Environment& environment,
                                     const runtime::PriorityInstanceKey& key);
Result<void> write_gpu_priority_journal(GamesContext& context, const std::string& path,
                                        const GpuPriorityJournal& journal,
                                        const GpuWriteGuard& held);

// Puts `original_priority` back when the instance still runs (same pid, creation time
// and path) at `target_priority`, and removes the journal once that read back. A gone
// instance, or one at another class (someone else's now, left as found), only loses
// its journal. On a failure the journal stays and the text says why.
std::optional<std::string> restore_gpu_from_journal(GamesContext& context, const std::string& path,
                                                    const GpuPriorityJournal& journal,
                                                    const GpuWriteGuard& held);

// The walk of the journal folder. `report`: every journal that stays, "<path>: <text>"
// joined with "; " (unreadable, unparsable, another schema or a failed restore);
// `blocking`: only the failed restores of valid journals, which block new writes.
struct GpuJournalReplay {
  std::optional<std::string> report;
  std::optional<std::string> blocking;
};
GpuJournalReplay restore_gpu_priority_journal(GamesContext& context, const GpuWriteGuard& held);

}  // namespace kova::games::gpu_priority
