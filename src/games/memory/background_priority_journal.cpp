#include "games/memory/background_priority_journal.h"

#include <algorithm>
#include <functional>

#include "core/text.h"
#include "games/games_context.h"
#include "games/memory/cleanup_targets.h"
#include "games/memory/process_memory_priority.h"
#include "games/runtime/journal_files.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"
#include "storage/presence.h"
#include "storage/process_identity.h"

namespace kova::games::memory {
namespace {

using Kind = MemoryPriorityOutcome::Kind;

constexpr std::size_t kImagePathUnits = 32768;

MemoryPriorityOutcome failed(std::string text) { return {Kind::failed, std::move(text)}; }
MemoryPriorityOutcome failed(const Error& error) { return failed(error.message); }

Result<std::string> journal_folder(GamesContext& context) {
  auto folder = storage::app_data_dir(context.platform.environment);
  if (!folder) return std::unexpected(folder.error());
  return platform::paths::join(*folder, kMemoryPriorityJournalFolder);
}

Result<MemoryPriorityJournal> read_journal(platform::FileSystem& files, const std::string& path) {
  auto text = files.read_file(path);
  if (!text) return fail(platform::os_error_text(text.error()));
  auto journal = json::decode_text<MemoryPriorityJournal>(*text);
  if (!journal) return fail("读取内存优先级事务失败: " + journal.error().message);
  return journal;
}

bool same_instance(platform::FileSystem& files, const MemoryPriorityJournal& journal, std::uint32_t pid,
                   const std::string& name, std::uint64_t creation_time, const std::string& exe_path) {
  return journal.pid == pid && journal.creation_time == creation_time &&
         normalize_process_name(journal.process_name) == normalize_process_name(name) &&
         image_path_key(files, journal.exe_path) == image_path_key(files, exe_path);
}

// Steps 5 and 6 of a lowering: what an existing journal says, then a fresh journal
// before the level changes.
MemoryPriorityOutcome lower_at(GamesContext& context, platform::ProcessHandle process, const std::string& path,
                               MemoryPriorityJournal target, std::uint32_t current) {
  auto& files = context.platform.files;
  target.original_priority = current;
  // A journal that cannot be looked for may hold the level from before ours: a fresh one
  // written over it would lose it.
  auto present = storage::entry_present(files, path);
  if (!present) return failed("读取内存优先级事务失败: " + platform::os_error_text(present.error()));
  if (*present) {
    auto journal = read_journal(files, path);
    if (!journal) return failed(journal.error());
    if (!same_instance(files, *journal, target.pid, target.process_name, target.creation_time, target.exe_path))
      return failed("内存优先级事务身份校验失败");
    if (journal->external_owner) return {Kind::notice, kExternalOwnerNotice};
    if (current != journal->applied_priority) {
      // Another program set this level after ours: it is theirs from now on.
      journal->external_owner = true;
      journal->external_priority = current;
      if (auto written = storage::write_json_atomic(context.writer, path, *journal); !written)
        return failed(written.error());
      return {Kind::notice, kExternalOwnerNotice};
    }
    target.original_priority = journal->original_priority;
  }
  target.saved_at_unix_ms = context.platform.clock.unix_ms_or_zero();
  if (auto written = storage::write_json_atomic(context.writer, path, target); !written) return failed(written.error());
  auto set = set_process_memory_priority(context.platform.memory, process, target.process_name,
                                         kBackgroundMemoryPriority);
  if (!set) {
    // The journal names a change that did not happen; one left behind would read, at the
    // next lowering, as a level another program set, so a failed removal is said.
    if (auto kept = runtime::remove_file_if_present(files, path))
      return failed(set.error().message + "；内存优先级事务未能删除: " + *kept);
    return failed(set.error());
  }
  return {Kind::applied, {}};
}

// The restore of one journal that names a listed process: the failure text to
// report, or nothing when the journal is settled (written back or let go).
class JournalRestore {
 public:
  JournalRestore(GamesContext& context, const std::string& path, const MemoryPriorityJournal& journal)
      : context_(context), path_(path), journal_(journal) {}

  std::optional<std::string> run() {
    auto& platform = context_.platform;
    auto handle = platform.processes.open_process(journal_.pid, kMemoryPriorityAccess);
    if (!handle) {
      const auto hresult = platform::hresult_from_win32(static_cast<std::int32_t>(handle.error().code));
      if (hresult == kEInvalidArg) return let_go();
      return failure(platform::win32_hresult_text(handle.error()));
    }
    probes::LimitedProcess process(platform.processes, *handle);
    auto times = platform.processes.process_times(*handle);
    if (!times) return failure("读取进程创建时间失败: " + platform::win32_hresult_text(times.error()));
    auto image = platform.processes.full_image_name(*handle, kImagePathUnits);
    if (!image) return failure("读取进程完整路径失败: " + platform::win32_hresult_text(image.error()));
    // The pid went to another program: the journalled instance is gone.
    if (times->creation != journal_.creation_time ||
        image_path_key(platform.files, text::utf16_to_utf8(*image)) != image_path_key(platform.files, journal_.exe_path))
      return let_go();
    auto current = get_process_memory_priority(platform.memory, *handle, journal_.process_name);
    if (!current) return failure(current.error().message);
    if (*current != journal_.applied_priority) return let_go();
    auto set = set_process_memory_priority(platform.memory, *handle, journal_.process_name, journal_.original_priority);
    if (!set) return failure(set.error().message);
    return let_go();
  }

 private:
  // A journal that cannot be removed stays for the next restore and is reported.
  std::optional<std::string> let_go() {
    if (auto kept = runtime::remove_file_if_present(context_.platform, path_)) return failure(*kept);
    return std::nullopt;
  }
  std::optional<std::string> failure(const std::string& text) { return journal_.process_name + " 恢复失败: " + text; }

  GamesContext& context_;
  const std::string& path_;
  const MemoryPriorityJournal& journal_;
};

// Every journal whose normalised process name `restores`, given back or let go.
Result<void> restore_journals(GamesContext& context, const std::function<bool(const std::string&)>& restores) {
  auto folder = journal_folder(context);
  if (!folder) return std::unexpected(folder.error());
  auto& platform = context.platform;
  auto listed = storage::list_if_present(platform.directories, *folder);
  if (!listed) return fail(platform::os_error_text(listed.error()));
  if (!*listed) return {};
  const auto& entries = *listed;
  std::vector<std::string> failures;
  // One process listing for the whole restore, taken when the first journal needs it.
  std::optional<Result<std::vector<storage::ProcessListEntry>>> listing;
  for (const auto& entry : *entries) {
    const std::string path = platform::paths::join(*folder, entry.name);
    auto journal = read_journal(platform.files, path);
    if (!journal || !restores(normalize_process_name(journal->process_name))) continue;
    if (journal->external_owner) {
      if (auto kept = runtime::remove_file_if_present(platform, path))
        failures.push_back(journal->process_name + " 恢复失败: " + *kept);
      continue;
    }
    if (!listing) listing = storage::list_processes_checked(platform.processes);
    if (!*listing) {
      // Without a listing nobody can tell whether the process still runs.
      failures.push_back(journal->process_name + " 恢复失败: " + listing->error().message);
      continue;
    }
    const auto& listed = **listing;
    if (std::none_of(listed.begin(), listed.end(), [&](const auto& p) { return p.pid == journal->pid; })) {
      if (auto kept = runtime::remove_file_if_present(platform, path))
        failures.push_back(journal->process_name + " 恢复失败: " + *kept);
      continue;
    }
    if (auto failure = JournalRestore(context, path, *journal).run()) failures.push_back(std::move(*failure));
  }
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "；") + f;
  return fail(joined);
}

}  // namespace

Result<std::string> memory_priority_journal_path(GamesContext& context, std::uint32_t pid,
                                                 std::uint64_t creation_time) {
  auto folder = journal_folder(context);
  if (!folder) return std::unexpected(folder.error());
  return platform::paths::join(*folder, std::to_string(pid) + "-" + std::to_string(creation_time) + ".json");
}

MemoryPriorityOutcome lower_background_memory_priority(GamesContext& context, std::uint32_t pid,
                                                       const std::string& process_name, std::uint64_t creation_time,
                                                       const std::string& exe_path) {
  auto& platform = context.platform;
  auto opened = open_process_for_memory_priority(platform.processes, pid);
  if (!opened) return failed(opened.error());
  // A pid reused since the selection names another program: never lowered.
  auto creation = probes::read_handle_creation_time(platform.processes, opened->handle());
  if (!creation || *creation != creation_time) return failed("内存优先级事务身份校验失败");
  auto path = memory_priority_journal_path(context, pid, creation_time);
  if (!path) return failed(path.error());
  auto current = get_process_memory_priority(platform.memory, opened->handle(), process_name);
  if (!current) return failed(current.error());
  if (*current == kBackgroundMemoryPriority) return {Kind::unchanged, {}};
  MemoryPriorityJournal target;
  target.pid = pid;
  target.process_name = process_name;
  target.creation_time = creation_time;
  target.exe_path = exe_path;
  return lower_at(context, opened->handle(), *path, std::move(target), *current);
}

void prune_stale_memory_priority_journals(GamesContext& context) {
  auto folder = journal_folder(context);
  if (!folder) return;
  auto& platform = context.platform;
  // A folder that cannot be listed prunes nothing; the next run tries again.
  auto listed = storage::list_if_present(platform.directories, *folder);
  if (!listed || !*listed) return;
  const auto& entries = *listed;
  // Without a listing nobody can tell which instance is gone.
  auto listing = storage::list_processes_checked(platform.processes);
  if (!listing) return;
  for (const auto& entry : *entries) {
    const std::string path = platform::paths::join(*folder, entry.name);
    auto journal = read_journal(platform.files, path);
    if (!journal) continue;
    const bool listed =
        std::any_of(listing->begin(), listing->end(), [&](const auto& p) { return p.pid == journal->pid; });
    bool gone = !listed;
    if (listed) {
      auto creation = storage::process_creation_time(platform.processes, journal->pid);
      gone = creation && *creation != journal->creation_time;
    }
    if (gone) static_cast<void>(runtime::remove_file_if_present(platform, path));
  }
}

Result<void> restore_background_memory_priorities(GamesContext& context, const std::set<std::string>& names) {
  return restore_journals(context, [&](const std::string& name) { return names.contains(name); });
}

Result<void> recover_background_memory_priorities(GamesContext& context) {
  return restore_journals(context, [](const std::string&) { return true; });
}

}  // namespace kova::games::memory
