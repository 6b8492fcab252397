#pragma once
// Background hard isolation of one process instance: a snapshot of its scheduling is
// written before any change, its default CPU Sets are cleared and a hard mask set
// (each read back), an isolated process is checked without being taken over, and
// snapshots are restored one at a time, by name or all together. Everything known
// between calls lies in the snapshot files; the caller serialises the calls.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "games/background/background_snapshot.h"

namespace kova::games {
struct GamesContext;
}
namespace kova::storage {
struct ProcessListEntry;
}

namespace kova::games::background {

struct BackgroundIsolationOutcome {
  BackgroundSnapshotKey key;
  bool changed = false;  // false: no CPU Sets and the target mask were already in place
};

// The text the caller recognises: the pid now belongs to another process.
inline constexpr std::string_view kPidReused = "PID 已复用";

Result<BackgroundIsolationOutcome> apply_background_hard_isolation(
    GamesContext& context, const storage::ProcessListEntry& process, const std::vector<std::uint32_t>& cpu_set_ids,
    std::optional<std::uint64_t> expected_creation_time);
// Reads only.
Result<void> check_background_isolation(GamesContext& context, const storage::ProcessListEntry& process,
                                        const BackgroundSnapshotKey& key);
Result<void> restore_background_snapshot(GamesContext& context, const BackgroundSnapshotKey& key,
                                         std::string_view process_name,
                                         const std::vector<storage::ProcessListEntry>& processes);
// Normalized names; an empty set restores every snapshot. A snapshot folder that does
// not exist holds none; one that cannot be listed, or a file in it that cannot be read,
// fails the restore and changes nothing for that file.
Result<void> restore_background_snapshots(GamesContext& context, const std::set<std::string>& names);
// Whether the restore of every snapshot would find one: a snapshot document is kept,
// or the folder or a file in it cannot be read. Takes no lock.
bool background_snapshots_kept(GamesContext& context);
// Every failure ignored.
void delete_background_snapshot(GamesContext& context, const BackgroundSnapshotKey& key);

}  // namespace kova::games::background
