#pragma once
// The snapshot folder "snapshots" in the data folder: the only state of the store.
// Writers go through the atomic writer, so a reader (or a restart after a power cut)
// sees no snapshot or a complete one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "tweaks/snapshot.h"
#include "tweaks/tweak.h"
#include "tweaks/tweak_context.h"

namespace kova::tweaks {

inline constexpr const char* kSnapshotFolderName = "snapshots";
inline constexpr const char* kSnapshotFolderUnreadablePrefix = "快照目录无法读取: ";

// The folder, or the data folder's message when APPDATA does not name one.
Result<std::string> snapshots_dir(TweakContext& context);

// The record is durable before the call returns. `after_order`: the highest order of
// the records the caller read (highest_record_order), which the new one ranks above.
Result<std::string> create_tweak_snapshot(TweakContext& context, const std::string& tweak_id,
                                          const json::Value& original_value, SnapshotKind kind,
                                          std::uint64_t after_order = 0);
// Marks the record as that of an apply that read back, with no flushed write; a
// record that `record` (as it stands in the folder) says was reopened is rewritten.
Result<void> mark_tweak_snapshot_finished(TweakContext& context, const std::string& snapshot_id,
                                          const Snapshot* record = nullptr);
// Makes a finished record unfinished again, before an off or a revert writes: until
// it is finished anew it stands as the original whatever the tweak reads. `durably`
// where the restore makes more than one write, which a crash could leave half made;
// that costs one flushed write, and a record marked the earlier way always takes one.
Result<void> reopen_tweak_snapshot(TweakContext& context, const Snapshot& snapshot, bool durably);
// The same for a record that could not be read: its finished mark goes, by its name.
Result<void> reopen_unreadable_snapshot(TweakContext& context, const UnreadableSnapshot& snapshot);
// The folder as read: every snapshot file, readable or not, newest first (equal
// timestamps keep the folder's order). A folder that does not exist is empty; one
// that exists but cannot be listed is empty too, with the system's error text in
// `listing_error`, so no caller takes it for a folder without records.
struct SnapshotFolder {
  std::vector<Snapshot> readable;
  std::vector<UnreadableSnapshot> unreadable;
  std::optional<std::string> listing_error;
  // Finished marks whose record is gone: a crash between the two removals.
  std::vector<std::string> orphan_marks;
};
SnapshotFolder read_snapshot_folder(TweakContext& context);
std::uint64_t highest_record_order(const SnapshotFolder& folder);
// Every readable snapshot: what restores, prunes and searches work with.
std::vector<Snapshot> list_tweak_snapshots(TweakContext& context);
Result<Snapshot> load_tweak_snapshot(TweakContext& context, const std::string& snapshot_id);
// `marked`: the record may have a finished mark, which goes with it.
Result<void> delete_tweak_snapshot(TweakContext& context, const std::string& snapshot_id, bool marked = true);
// Deletes every "ApplyOriginal" snapshot of the tweak, and the marks its removed
// records left. What it could not remove fails
// it, joined with "; ": a deletion that failed, a folder it could not list, a record of
// the tweak it could not read (kept, as the store keeps every unreadable file). A later
// prune tries again.
Result<void> prune_tweak_snapshots(TweakContext& context, const std::string& tweak_id);
// The same over the records `folder` read: a record it could not read is never among
// those removed, even when it reads by now.
Result<void> prune_tweak_snapshots(TweakContext& context, const SnapshotFolder& folder, const std::string& tweak_id);

// The newest "ApplyOriginal" snapshot of the tweak that its validate_snapshot accepts.
std::optional<Snapshot> find_newest_restorable_snapshot(const std::vector<Snapshot>& snapshots, Tweak& tweak);
// The oldest one that is not marked finished: the values from before the first change
// that no revert has undone. An apply that did not finish leaves it with the tweak
// half changed; it stays the tweak's record of its original values until a restore has
// put them back.
std::optional<Snapshot> find_original_snapshot(const std::vector<Snapshot>& snapshots, Tweak& tweak);
// The "ApplyOriginal" records of the tweak marked finished. While the tweak reads as
// off they are stale: changed back outside Kova, or left by a clean-up that failed.
std::vector<std::string> finished_snapshot_ids(const std::vector<Snapshot>& snapshots, std::string_view tweak_id);

// The newest unreadable file whose name says it belongs to the tweak.
const UnreadableSnapshot* find_newest_unreadable_snapshot(const SnapshotFolder& folder, std::string_view tweak_id);
// How the user is told that a tweak's record of its original values is damaged.
std::string unreadable_snapshot_text(const UnreadableSnapshot& snapshot);

// The annotated listing, newest first; invalid legacy files of non-service tweaks are
// removed, unreadable files are listed as entries that cannot be restored.
std::vector<SnapshotListEntry> tweak_snapshots_collect(TweakContext& context, const SnapshotFolder& folder);
// The listing behind "tweak_snapshots": a folder that cannot be listed is a failure
// with the system's error text alone, as the MSI journal's listing answers it.
Result<std::vector<SnapshotListEntry>> tweak_snapshots_listing(TweakContext& context);

}  // namespace kova::tweaks
