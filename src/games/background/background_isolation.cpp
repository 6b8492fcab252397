/*
 * Confines a process to chosen CPUs with a hard affinity mask and puts its former scheduling back
 * from a snapshot file. Apply opens the process, compares its creation time, settles any snapshot
 * already there, reads the placement, writes the new snapshot and only then changes the process;
 * check compares the live process with that file. Restores by key, by name and from within apply
 * meet in one helper, which classifies the live placement before it writes and deletes the file
 * last. A failed restore therefore leaves the file for another attempt.
 */
#include "games/background/background_isolation.h"

#include <algorithm>

#include "games/games_context.h"
#include "games/probes/cpu_plan_calls.h"
#include "games/probes/probe_text.h"
#include "games/probes/running_game.h"
#include "games/runtime/journal_files.h"
#include "games/runtime/priority_journal.h"
#include "json/json.h"
#include "platform/paths.h"
#include "storage/json_document.h"
#include "storage/presence.h"
#include "storage/process_identity.h"
#include "storage/file_removal.h"

namespace kova::games::background {

namespace {

using Ids = std::vector<std::uint32_t>;
using probes::LimitedProcess;
using probes::system_error_text;

// The two settings that together decide where a process may run, kept as a pair because
// classification and the snapshot need both. Empty `ids` means that no default CPU Sets are
// assigned.
struct Placement {
  Ids ids;  // ascending
  std::uint64_t mask = 0;
};

Result<LimitedProcess> open_background_process(platform::Processes& processes, std::uint32_t pid) {
  // Both rights are asked for at once, so a process that can be queried but not changed is refused
  // here, before its state is judged or a snapshot is written.
  auto handle =
      processes.open_process(pid, platform::kProcessQueryLimitedInformation | platform::kProcessSetInformation);
  if (!handle) {
    return fail("PID " + std::to_string(pid) + " 无法取得受限设置权限: " + system_error_text(handle.error()));
  }
  return LimitedProcess(processes, *handle);
}

// The creation time separates two processes that held the same PID one after the other, which the
// PID alone cannot do.
Result<std::uint64_t> read_process_creation_time(platform::Processes& processes, platform::ProcessHandle process) {
  auto times = processes.process_times(process);
  if (!times) return fail(system_error_text(times.error()));
  return times->creation;
}

Result<std::uint64_t> read_process_affinity(platform::CpuSets& cpu_sets, platform::ProcessHandle process) {
  auto masks = cpu_sets.process_affinity_mask(process);
  if (!masks) return fail("读取后台进程硬亲和性失败: " + system_error_text(masks.error()));
  return masks->process;
}

Result<Ids> read_process_cpu_sets(platform::CpuSets& cpu_sets, platform::ProcessHandle process) {
  return probes::read_default_cpu_sets_as(cpu_sets, process, "读取进程 CPU Sets 失败");
}

// Writes the default CPU Sets and confirms them by reading them back; an empty list clears the
// assignment. Success means that the process reports exactly these ids, not merely that the call
// was accepted.
Result<void> write_process_cpu_sets(platform::CpuSets& cpu_sets, platform::ProcessHandle process, const Ids& ids) {
  if (!cpu_sets.set_process_default_cpu_sets(process, ids)) return fail("设置进程 CPU Sets 失败");
  auto read = read_process_cpu_sets(cpu_sets, process);
  if (!read) return std::unexpected(read.error());
  // The list read back is ascending, so a sorted copy is compared: {258, 256} is expected back as
  // {256, 258}, and the caller's order does not matter.
  Ids expected = ids;
  std::ranges::sort(expected);
  if (*read != expected) return fail("设置后回读不一致");
  return {};
}

// Both reads must succeed. Callers decide from this pair whether a process may be overwritten, so
// a half-known placement is an error.
Result<Placement> read_placement(platform::CpuSets& cpu_sets, platform::ProcessHandle process) {
  auto ids = read_process_cpu_sets(cpu_sets, process);
  if (!ids) return std::unexpected(ids.error());
  auto mask = read_process_affinity(cpu_sets, process);
  if (!mask) return std::unexpected(mask.error());
  return Placement{std::move(*ids), *mask};
}

// Turns CPU Set ids into the mask that stands for them, using the topology read in this call, and
// fails when the ids cannot be expressed that way. It changes nothing, so apply can call it to
// learn the target before the snapshot is written.
Result<std::uint64_t> derive_target_mask(GamesContext& context, const Ids& ids) {
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  auto mask = probes::check_hard_affinity_expressible(context.platform.cpu_sets, ids, *topology);
  if (!mask) return fail("后台硬隔离不可用: " + mask.error().message);
  return *mask;
}

// A failed hard-affinity write; `mask_refused` when the mask call itself failed after
// the CPU Sets were already cleared, so the mask is still the original one.
struct HardAffinityFailure {
  std::string text;
  bool mask_refused = false;
};

std::expected<std::uint64_t, HardAffinityFailure> write_background_hard_affinity(GamesContext& context,
                                                                                 platform::ProcessHandle process,
                                                                                 const Ids& ids) {
  platform::CpuSets& cpu_sets = context.platform.cpu_sets;
  // Derived before the first write, so ids without a usable mask leave the process as it was.
  auto mask = derive_target_mask(context, ids);
  if (!mask) return std::unexpected(HardAffinityFailure{mask.error().message});
  // The CPU Sets go first: a default CPU Set would otherwise keep the threads where
  // they are whatever the mask says.
  if (auto cleared = write_process_cpu_sets(cpu_sets, process, {}); !cleared) {
    return std::unexpected(HardAffinityFailure{cleared.error().message});
  }
  if (auto set = cpu_sets.set_process_affinity_mask(process, *mask); !set) {
    return std::unexpected(HardAffinityFailure{"设置后台进程硬亲和性失败: " + system_error_text(set.error()), true});
  }
  // From here the new mask may already be in force. The failures below therefore leave
  // `mask_refused` false, and apply keeps the snapshot for a later restore instead of putting back
  // the CPU Sets alone.
  auto read = read_process_affinity(cpu_sets, process);
  if (!read) return std::unexpected(HardAffinityFailure{read.error().message});
  if (*read != *mask) return std::unexpected(HardAffinityFailure{"后台进程硬亲和性写入后回读不一致"});
  return *mask;
}

// The reverse order of the apply: mask first, CPU Sets last.
Result<void> restore_background_hard_affinity(platform::CpuSets& cpu_sets, platform::ProcessHandle process,
                                              std::uint64_t mask, const Ids& ids) {
  // A stop after this step leaves no CPU Sets and the original mask, which classification accepts,
  // so a repeated restore can finish. In the other order, a stop would leave the original CPU Sets
  // beside the applied mask, a pair refused as another program's change.
  if (auto set = cpu_sets.set_process_affinity_mask(process, mask); !set) {
    return fail("恢复后台进程硬亲和性失败: " + system_error_text(set.error()));
  }
  auto read = read_process_affinity(cpu_sets, process);
  if (!read) return std::unexpected(read.error());
  if (*read != mask) return fail("恢复后台进程硬亲和性后回读不一致");
  return write_process_cpu_sets(cpu_sets, process, ids);
}

// A snapshot is outside input: only a mask inside the system's processors and CPU Set
// ids the machine has are written back.
Result<void> check_snapshot_originals(GamesContext& context, platform::ProcessHandle process,
                                      const ProcessSnapshot& snapshot) {
  const std::string invalid(runtime::kJournalValuesInvalid);
  if (snapshot.original_affinity) {
    auto masks = context.platform.cpu_sets.process_affinity_mask(process);
    if (!masks) return fail("读取后台进程硬亲和性失败: " + system_error_text(masks.error()));
    const std::uint64_t mask = *snapshot.original_affinity;
    // A zero mask names no processor. The second test finds bits outside the system mask: with
    // 0xFF for the system, 0x0F leaves 0 and passes, while 0x10F leaves 0x100 and is refused.
    if (mask == 0 || (mask & ~masks->system) != 0) return fail(invalid);
  }
  if (snapshot.original_cpu_set_ids.empty()) return {};
  auto topology = context.read_topology();
  if (!topology) return std::unexpected(topology.error());
  for (std::uint32_t id : snapshot.original_cpu_set_ids) {
    // One unknown id rejects the whole snapshot. This runs before the restore's first write, so no
    // part of the list is applied.
    if (std::ranges::none_of(topology->cpu_sets, [id](const auto& entry) { return entry.id == id; })) {
      return fail(invalid);
    }
  }
  return {};
}

Result<void> delete_snapshot_file(platform::Platform& platform, const std::string& path) {
  if (auto deleted = storage::delete_own_file(platform, path); !deleted) return fail(deleted.error().message);
  return {};
}

// An unreadable file and a text that does not decode both come back as errors, so a caller that
// depends on the snapshot stops there.
Result<ProcessSnapshot> read_snapshot(platform::FileSystem& files, const std::string& path) {
  auto text = files.read_file(path);
  if (!text) return fail(platform::os_error_text(text.error()));
  return json::decode_text<ProcessSnapshot>(*text);
}

Result<void> restore_from_background_snapshot(GamesContext& context, const std::string& path,
                                              const ProcessSnapshot& snapshot) {
  platform::Platform& p = context.platform;
  // Identity is settled first, then state, then the stored values, and only then is anything
  // written. An error at any of these steps leaves the snapshot file in place.
  auto process = open_background_process(p.processes, snapshot.pid);
  if (!process) return std::unexpected(process.error());
  auto created = read_process_creation_time(p.processes, process->handle());
  if (!created) return std::unexpected(created.error());
  // The pid went to a newer process: that one is never touched.
  if (*created != snapshot.creation_time) return delete_snapshot_file(p, path);
  auto placement = read_placement(p.cpu_sets, process->handle());
  if (!placement) return std::unexpected(placement.error());
  auto state = classify_background_state(placement->ids, placement->mask, snapshot);
  if (!state) return std::unexpected(state.error());
  // Applied, or half of an isolation or of an earlier restore: the restore writes both.
  if (*state != BackgroundState::original) {
    // Checked only when the values are about to be written; a process already in its original
    // state needs nothing but the removal of the file.
    if (auto valid = check_snapshot_originals(context, process->handle(), snapshot); !valid) return valid;
    // Without an original mask the snapshot describes CPU Sets alone, and the mask is left as it
    // is.
    auto restored = snapshot.original_affinity
                        ? restore_background_hard_affinity(p.cpu_sets, process->handle(), *snapshot.original_affinity,
                                                           snapshot.original_cpu_set_ids)
                        : write_process_cpu_sets(p.cpu_sets, process->handle(), snapshot.original_cpu_set_ids);
    if (!restored) return restored;
  }
  return delete_snapshot_file(p, path);
}

// The name is compared as given, so callers pass it already normalized, as the snapshot stores it.
bool same_identity(const ProcessSnapshot& snapshot, const BackgroundSnapshotKey& key, std::string_view name) {
  return snapshot.pid == key.pid && snapshot.creation_time == key.creation_time && snapshot.process_name == name;
}

std::string join(std::string joined, const std::string& more) { return joined.empty() ? more : joined + "; " + more; }

}  // namespace

// Returns the key under which the snapshot was filed, which later checks and restores need.
// Without an expected creation time, whichever process holds the PID now is taken.
Result<BackgroundIsolationOutcome> apply_background_hard_isolation(GamesContext& context,
                                                                   const storage::ProcessListEntry& entry,
                                                                   const Ids& cpu_set_ids,
                                                                   std::optional<std::uint64_t> expected_creation_time) {
  platform::Platform& p = context.platform;
  auto process = open_background_process(p.processes, entry.pid);
  if (!process) return std::unexpected(process.error());
  auto created = read_process_creation_time(p.processes, process->handle());
  if (!created) return std::unexpected(created.error());
  if (expected_creation_time && *expected_creation_time != *created) return fail("PID 创建时间已变化");
  const BackgroundSnapshotKey key{*created, entry.pid};
  const std::string path = background_snapshot_path(p.environment, key);

  // A snapshot whose presence cannot be told might be this instance's: nothing is
  // written over it.
  auto present = storage::entry_present(p.files, path);
  if (!present) return fail("读取后台快照失败: " + platform::os_error_text(present.error()));
  if (*present) {
    // A snapshot of this very instance: replaced only through a full restore.
    auto earlier = read_snapshot(p.files, path);
    if (!earlier) return std::unexpected(earlier.error());
    auto placement = read_placement(p.cpu_sets, process->handle());
    if (!placement) return std::unexpected(placement.error());
    auto state = classify_background_state(placement->ids, placement->mask, *earlier);
    if (!state) return std::unexpected(state.error());
    // The process already runs as it did before the isolation, yet the file is still there: apply
    // stops rather than replace it. `applied` and `between` go on to the restore below.
    if (*state == BackgroundState::original) return fail("后台调度快照仍由其他状态占用，停止覆盖");
    // The restore brings back the placement from before the earlier isolation and deletes its
    // file. If the original mask was 0xFF and the process is confined to 0x0F, a snapshot taken
    // without this step would record 0x0F as the original and lose 0xFF.
    if (auto restored = restore_from_background_snapshot(context, path, *earlier); !restored) {
      return std::unexpected(restored.error());
    }
  }

  // Read afresh, because the restore above may just have changed it.
  auto placement = read_placement(p.cpu_sets, process->handle());
  if (!placement) return std::unexpected(placement.error());
  auto target = derive_target_mask(context, cpu_set_ids);
  if (!target) return std::unexpected(target.error());
  // Filled by position, so the order must follow the members of ProcessSnapshot: original ids,
  // applied ids, original mask, applied mask. The originals come from the live process, the
  // applied values from the request.
  const ProcessSnapshot snapshot{entry.pid,        *created, normalize_process_name(entry.exe_name),
                                 placement->ids,   cpu_set_ids, placement->mask,
                                 *target,          unix_seconds(p.clock)};
  // This must succeed before the first change to the process: if the program ends halfway through,
  // the file is what a later restore works from.
  if (auto written = storage::write_json_atomic(context.writer, path, snapshot); !written) {
    return std::unexpected(written.error());
  }
  // Nothing needs changing, but the snapshot stays, since check_background_isolation reads it
  // under this key.
  if (placement->ids.empty() && placement->mask == *target) return BackgroundIsolationOutcome{key, false};

  auto applied = write_background_hard_affinity(context, process->handle(), cpu_set_ids);
  if (!applied) {
    // The process may be partly changed at this point, so the snapshot is kept for a restore.
    if (!applied.error().mask_refused) return fail(applied.error().text);
    // Only the CPU Sets were changed: they go back at once, so the process is never
    // left in neither state, and the snapshot goes with them.
    std::string failure = applied.error().text;
    // If the undo fails as well, both texts are reported and the snapshot remains.
    if (auto undone = write_process_cpu_sets(p.cpu_sets, process->handle(), placement->ids); !undone) {
      return fail(join(failure, undone.error().message));
    }
    if (auto deleted = delete_snapshot_file(p, path); !deleted) failure = join(failure, deleted.error().message);
    return fail(failure);
  }
  return BackgroundIsolationOutcome{key, true};
}

Result<void> check_background_isolation(GamesContext& context, const storage::ProcessListEntry& entry,
                                        const BackgroundSnapshotKey& key) {
  platform::Platform& p = context.platform;
  auto process = open_background_process(p.processes, entry.pid);
  if (!process) return std::unexpected(process.error());
  auto created = read_process_creation_time(p.processes, process->handle());
  if (!created) return std::unexpected(created.error());
  // Tested before the snapshot is read, so a reused PID gets its recognisable text even when the
  // file is gone or damaged.
  if (*created != key.creation_time) return fail(std::string(kPidReused));
  auto snapshot = read_snapshot(p.files, background_snapshot_path(p.environment, key));
  if (!snapshot) return std::unexpected(snapshot.error());
  if (!same_identity(*snapshot, {*created, key.pid}, normalize_process_name(entry.exe_name))) {
    return fail("后台快照身份不匹配，停止健康检查");
  }
  auto placement = read_placement(p.cpu_sets, process->handle());
  if (!placement) return std::unexpected(placement.error());
  if (!snapshot->applied_affinity) return fail("后台快照缺少硬亲和性目标，请先恢复旧快照");
  // Only the exact state that apply leaves passes. With 0x0F applied, a mask of 0x1F fails, and so
  // does 0x0F once any default CPU Set is assigned.
  if (placement->ids.empty() && placement->mask == *snapshot->applied_affinity) return {};
  return fail("后台硬亲和性已被其他程序修改，停止覆盖并保留快照");
}

Result<void> restore_background_snapshot(GamesContext& context, const BackgroundSnapshotKey& key,
                                         std::string_view process_name,
                                         const std::vector<storage::ProcessListEntry>& processes) {
  platform::Platform& p = context.platform;
  const std::string path = background_snapshot_path(p.environment, key);
  const std::string name = normalize_process_name(process_name);
  // PID and name must both match, so a PID now held by a differently named program counts as
  // ended. The list must be complete, because absence from it leads to the file being removed.
  const bool running = std::ranges::any_of(processes, [&](const storage::ProcessListEntry& listed) {
    return listed.pid == key.pid && normalize_process_name(listed.exe_name) == name;
  });
  if (!running) {
    // The file is removed unread, so a damaged snapshot of an ended process does not stand in the
    // way.
    if (auto failed = runtime::remove_file_if_present(p, path)) return fail(*failed);
    return {};
  }
  auto snapshot = read_snapshot(p.files, path);
  if (!snapshot) return std::unexpected(snapshot.error());
  if (!same_identity(*snapshot, key, name)) return fail("后台快照身份不匹配，停止恢复");
  // A reused PID under the same program name passes the list test above; the helper still compares
  // the live creation time before it changes anything.
  return restore_from_background_snapshot(context, path, *snapshot);
}

namespace {

// Every snapshot in the folder, with its path; a file that cannot be read (other than
// gone since the listing) is a failure in `unreadable`, never passed over, since it
// may be the only record of a confined process. Folders, other files and damaged
// documents are left alone.
Result<std::vector<std::pair<std::string, ProcessSnapshot>>> collect_background_snapshots(platform::Platform& p,
                                                                                       std::string& unreadable) {
  const std::string dir = background_snapshot_dir(p.environment);
  auto entries = storage::list_or_none(p.directories, dir);
  if (!entries) return fail("读取后台快照目录失败: " + platform::os_error_text(entries.error()));
  std::vector<std::pair<std::string, ProcessSnapshot>> found;
  for (const auto& entry : *entries) {
    if (entry.is_directory) continue;
    std::string path = platform::paths::join(dir, entry.name);
    auto text = p.files.read_file(path);
    if (!text) {
      if (!platform::is_not_found(text.error())) {
        unreadable = join(unreadable, path + " 读取失败: " + platform::os_error_text(text.error()));
      }
      continue;
    }
    if (auto snapshot = json::decode_text<ProcessSnapshot>(*text)) {
      found.emplace_back(std::move(path), std::move(*snapshot));
    }
  }
  return found;
}

}  // namespace

bool background_snapshots_kept(GamesContext& context) {
  // What cannot be read may be a kept snapshot.
  std::string unreadable;
  // Leans towards true: an unlistable folder, one unreadable file or one decoded snapshot is
  // enough. A document that was read but does not decode does not count.
  auto found = collect_background_snapshots(context.platform, unreadable);
  return !found || !unreadable.empty() || !found->empty();
}

Result<void> restore_background_snapshots(GamesContext& context, const std::set<std::string>& names) {
  platform::Platform& p = context.platform;
  // Without a process list every snapshot would read as expired and be dropped while
  // its process may still run confined.
  auto processes = storage::list_processes_checked(p.processes);
  if (!processes) return fail(std::string(runtime::kProcessListUnreadable) + processes.error().message);
  std::string failures;
  // Unreadable files are noted in `failures` first. They do not hold back the other restores, but
  // the call fails at the end whichever names were asked for, since the name inside an unread file
  // is unknown.
  auto found = collect_background_snapshots(p, failures);
  if (!found) return std::unexpected(found.error());
  for (const auto& [path, snapshot] : *found) {
    if (!names.empty() && !names.contains(snapshot.process_name)) continue;
    const bool running = std::ranges::any_of(*processes, [&](const storage::ProcessListEntry& listed) {
      return listed.pid == snapshot.pid && normalize_process_name(listed.exe_name) == snapshot.process_name;
    });
    if (running) {
      // A failure is noted and the loop goes on, so one process that cannot be opened does not
      // keep the others confined.
      if (auto restored = restore_from_background_snapshot(context, path, snapshot); !restored) {
        failures = join(failures, snapshot.process_name + ": " + restored.error().message);
      }
    } else if (auto deleted = delete_snapshot_file(p, path); !deleted) {
      failures = join(failures, snapshot.process_name + " 清理过期快照失败: " + deleted.error().message);
    }
  }
  if (failures.empty()) return {};
  return fail(failures);
}

// Removes only the record. The process keeps its present placement, and a later restore has
// nothing to work from.
void delete_background_snapshot(GamesContext& context, const BackgroundSnapshotKey& key) {
  (void)storage::remove_file_if_present(context.platform, background_snapshot_path(context.platform.environment, key));
}

}  // namespace kova::games::background
