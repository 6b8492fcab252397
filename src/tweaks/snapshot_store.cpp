#include "tweaks/snapshot_store.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <ranges>
#include <set>

#include "core/text.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/uuid.h"
#include "storage/file_removal.h"
#include "storage/own_folders.h"
#include "tweaks/registry_values.h"
#include "tweaks/tweak_registry.h"

namespace kova::tweaks {
namespace {

// A snapshot id names one file in the folder and nothing else.
bool is_plain_file_name(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of("\\/:") == std::string::npos && id.find('\0') == std::string::npos;
}

std::string random_part(platform::Random& random) {
  std::string uuid = storage::new_uuid_v4(random);
  std::erase(uuid, '-');
  return uuid;
}

Result<Snapshot> parse_snapshot(std::string_view text) {
  auto decoded = json::decode_text<Snapshot>(text);
  if (!decoded) return decoded;
  decoded->timestamp = normalise_timestamp(decoded->timestamp);
  return decoded;
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Names the store gives its files: "<tweak id>_<seconds>_<32 lower-case hex digits>".
// A damaged file keeps its name, so the name still tells whose record it was.
void fill_from_file_name(UnreadableSnapshot& snapshot) {
  const std::string_view id = snapshot.id;
  const auto random_at = id.rfind('_');
  if (random_at == std::string_view::npos || random_at == 0 || id.size() - random_at - 1 != 32 ||
      !is_lower_hex(id.substr(random_at + 1)))
    return;
  const auto seconds_at = id.rfind('_', random_at - 1);
  if (seconds_at == std::string_view::npos || seconds_at == 0) return;
  const std::string_view seconds = id.substr(seconds_at + 1, random_at - seconds_at - 1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  if (seconds.empty() || error != std::errc() || end != seconds.data() + seconds.size()) return;
  snapshot.tweak_id = std::string(id.substr(0, seconds_at));
  snapshot.timestamp = normalise_timestamp(value);
}

template <class T>
void sort_newest_first(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.timestamp > b.timestamp; });
}

// Within one second the order decides; records without one (written before it) keep
// the folder's order among themselves.
void sort_records_newest_first(std::vector<Snapshot>& records) {
  std::stable_sort(records.begin(), records.end(), [](const Snapshot& a, const Snapshot& b) {
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    return a.order.value_or(0) > b.order.value_or(0);
  });
}

constexpr std::string_view kFinishedMarkSuffix = ".finished";

std::string finished_mark_name(const std::string& snapshot_id) {
  return snapshot_id + std::string(kFinishedMarkSuffix);
}

// A mark that is not there is removed already.
Result<void> remove_finished_mark(TweakContext& context, const std::string& dir, const std::string& snapshot_id) {
  return storage::remove_file_if_present(context.platform, platform::paths::join(dir, finished_mark_name(snapshot_id)));
}

bool has_json_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "json";
}

}  // namespace

Result<std::string> snapshots_dir(TweakContext& context) {
  return storage::data_file_path(context.platform.environment, kSnapshotFolderName);
}

std::uint64_t highest_record_order(const SnapshotFolder& folder) {
  std::uint64_t highest = 0;
  for (const auto& snapshot : folder.readable) highest = std::max(highest, snapshot.order.value_or(0));
  return highest;
}

Result<std::string> create_tweak_snapshot(TweakContext& context, const std::string& tweak_id,
                                          const json::Value& original_value, SnapshotKind kind,
                                          std::uint64_t after_order) {
  auto dir = snapshots_dir(context);
  if (!dir) return fail(dir.error());
  const std::uint64_t filetime = context.platform.clock.precise_filetime();
  const std::uint64_t now_ms = filetime >= platform::kFiletimeUnixEpoch ? context.platform.clock.unix_ms() : 0;
  Snapshot snapshot;
  snapshot.app_version = context.app_version;
  snapshot.kind = kind;
  snapshot.timestamp = now_ms / 1000;
  snapshot.order = std::max(filetime, after_order + 1);
  snapshot.id = tweak_id + "_" + std::to_string(snapshot.timestamp) + "_" + random_part(context.platform.random);
  snapshot.tweak_id = tweak_id;
  snapshot.original_value = original_value;
  snapshot.finished = false;
  const std::string path = platform::paths::join(*dir, snapshot.id + ".json");
  if (auto written = context.writer.write_text(path, json::to_pretty(snapshot)); !written) {
    // A write that failed after the rename (its read-back) leaves a complete file
    // behind. The caller goes no further, so that file records no change; kept, it
    // would pass for a pending restore and refuse every later apply of a service tweak.
    auto removed = storage::remove_file_if_present(context.platform, path);
    if (removed) return fail(written.error());
    return fail(written.error().message + "；快照 " + snapshot.id + " 清理失败: " + removed.error().message);
  }
  return snapshot.id;
}

// The mark is a zero-byte sibling made without a flush: losing it to a power cut
// leaves the record unfinished, as a crash just before the mark would, and an
// unfinished record is the safe reading.
Result<void> mark_tweak_snapshot_finished(TweakContext& context, const std::string& snapshot_id,
                                          const Snapshot* record) {
  if (!is_plain_file_name(snapshot_id)) return fail("快照不存在: " + text::excerpt(snapshot_id));
  auto dir = snapshots_dir(context);
  if (!dir) return fail(dir.error());
  if (record && record->reopened) {
    Snapshot finished = *record;
    finished.finished = true;
    finished.reopened = false;
    return context.writer.write_text(platform::paths::join(*dir, snapshot_id + ".json"), json::to_pretty(finished));
  }
  // Made in the records' folder held from its root, as the records themselves are.
  auto& files = context.platform.files;
  auto own = storage::hold_if_own(files, context.platform.environment, *dir, false);
  if (!own) return fail(own.error());
  Result<platform::HeldFolders> held = *own ? Result<platform::HeldFolders>(std::move(**own))
                                            : platform::HeldFolders::hold_root(files, *dir, false, storage::kOwnFolderLinked);
  if (!held) return fail(held.error());
  auto made = files.open_file_at(held->folder(), finished_mark_name(snapshot_id), {.write = true},
                                 {.read = true, .write = true}, platform::Disposition::create_new);
  if (!made) {
    if (made.error().code == platform::win32::kFileExists) return {};
    return fail(platform::os_error_text(made.error()));
  }
  if (auto closed = files.close(*made); !closed) return fail(platform::os_error_text(closed.error()));
  return {};
}

Result<void> reopen_tweak_snapshot(TweakContext& context, const Snapshot& snapshot, bool durably) {
  if (!snapshot.is_finished()) return {};
  auto dir = snapshots_dir(context);
  if (!dir) return fail(dir.error());
  if (snapshot.finished_mark) {
    if (auto removed = remove_finished_mark(context, *dir, snapshot.id); !removed) return removed;
  }
  // A mark kept in the record itself (an earlier version's) goes only with a rewrite.
  // Otherwise the rewrite makes the reopening durable whatever became of the removal
  // of the mark: the record says it was reopened, and a mark left counts no more.
  if (!durably && !snapshot.finished.value_or(false)) return {};
  Snapshot reopened = snapshot;
  reopened.finished = false;
  reopened.reopened = true;
  return context.writer.write_text(platform::paths::join(*dir, snapshot.id + ".json"), json::to_pretty(reopened));
}

Result<void> reopen_unreadable_snapshot(TweakContext& context, const UnreadableSnapshot& snapshot) {
  if (!is_plain_file_name(snapshot.id)) return fail("快照不存在: " + text::excerpt(snapshot.id));
  auto dir = snapshots_dir(context);
  if (!dir) return fail(dir.error());
  return remove_finished_mark(context, *dir, snapshot.id);
}

SnapshotFolder read_snapshot_folder(TweakContext& context) {
  SnapshotFolder out;
  auto dir = snapshots_dir(context);
  if (!dir) return out;
  auto entries = context.platform.directories.list(*dir);
  if (!entries) {
    if (!platform::is_not_found(entries.error().code)) out.listing_error = platform::os_error_text(entries.error());
    return out;
  }
  std::set<std::string, std::less<>> marks;
  std::set<std::string, std::less<>> records;
  for (const auto& entry : *entries) {
    if (entry.is_directory) continue;
    if (entry.name.ends_with(kFinishedMarkSuffix))
      marks.insert(entry.name.substr(0, entry.name.size() - kFinishedMarkSuffix.size()));
    else if (has_json_extension(entry.name))
      records.insert(entry.name.substr(0, entry.name.size() - 5));
  }
  for (const auto& mark : marks)
    if (!records.contains(mark)) out.orphan_marks.push_back(mark);
  for (const auto& entry : *entries) {
    if (entry.is_directory || !has_json_extension(entry.name)) continue;
    auto text = context.platform.files.read_file(platform::paths::join(*dir, entry.name));
    // Removed since the folder was listed: no record is left to report.
    if (!text && platform::is_not_found(text.error().code)) continue;
    Result<Snapshot> snapshot = text ? parse_snapshot(*text) : fail(platform::os_error_text(text.error()));
    if (snapshot) {
      snapshot->finished_mark = marks.contains(snapshot->id);
      out.readable.push_back(std::move(*snapshot));
      continue;
    }
    UnreadableSnapshot unreadable{entry.name.substr(0, entry.name.size() - 5), "", 0, snapshot.error().message};
    fill_from_file_name(unreadable);
    out.unreadable.push_back(std::move(unreadable));
  }
  sort_records_newest_first(out.readable);
  sort_newest_first(out.unreadable);
  return out;
}

std::vector<Snapshot> list_tweak_snapshots(TweakContext& context) { return read_snapshot_folder(context).readable; }

Result<Snapshot> load_tweak_snapshot(TweakContext& context, const std::string& snapshot_id) {
  const std::string missing = "快照不存在: " + text::excerpt(snapshot_id);
  if (!is_plain_file_name(snapshot_id)) return fail(missing);
  auto dir = snapshots_dir(context);
  if (!dir) return fail(missing);
  auto text = context.platform.files.read_file(platform::paths::join(*dir, snapshot_id + ".json"));
  if (!text) return fail(missing);
  auto snapshot = parse_snapshot(*text);
  // A mark that cannot be looked at is taken as absent: the record then stands as an
  // original, the reading that loses no value.
  if (snapshot)
    snapshot->finished_mark =
        context.platform.files.link_metadata(platform::paths::join(*dir, finished_mark_name(snapshot_id))).has_value();
  return snapshot;
}

Result<void> delete_tweak_snapshot(TweakContext& context, const std::string& snapshot_id, bool marked) {
  if (!is_plain_file_name(snapshot_id)) return fail("快照不存在: " + text::excerpt(snapshot_id));
  auto dir = snapshots_dir(context);
  if (!dir) return fail(dir.error());
  auto deleted = storage::delete_own_file(context.platform, platform::paths::join(*dir, snapshot_id + ".json"));
  if (!deleted) return fail(deleted.error().message);
  // The mark goes after its record: a mark left alone by a crash marks nothing, where
  // a record left without its mark would stand as an original.
  if (marked) (void)remove_finished_mark(context, *dir, snapshot_id);
  return {};
}

Result<void> prune_tweak_snapshots(TweakContext& context, const SnapshotFolder& folder, const std::string& tweak_id) {
  std::string failures;
  const auto add = [&failures](const std::string& failure) {
    if (!failures.empty()) failures += "; ";
    failures += failure;
  };
  if (folder.listing_error) add(kSnapshotFolderUnreadablePrefix + *folder.listing_error);
  for (const auto& snapshot : folder.readable) {
    if (snapshot.tweak_id != tweak_id || snapshot.kind != SnapshotKind::ApplyOriginal) continue;
    if (auto deleted = delete_tweak_snapshot(context, snapshot.id, snapshot.finished_mark); !deleted)
      add(deleted.error().message);
  }
  for (const auto& snapshot : folder.unreadable)
    if (snapshot.tweak_id == tweak_id) add(unreadable_snapshot_text(snapshot));
  // A mark left alone marks nothing; it goes quietly, and a failure leaves it for the
  // next prune.
  if (auto dir = snapshots_dir(context)) {
    for (const auto& mark : folder.orphan_marks) {
      UnreadableSnapshot named{mark, "", 0, ""};
      fill_from_file_name(named);
      if (named.tweak_id == tweak_id && is_plain_file_name(mark)) (void)remove_finished_mark(context, *dir, mark);
    }
  }
  if (!failures.empty()) return fail(failures);
  return {};
}

Result<void> prune_tweak_snapshots(TweakContext& context, const std::string& tweak_id) {
  return prune_tweak_snapshots(context, read_snapshot_folder(context), tweak_id);
}

namespace {

bool is_apply_record_of(const Snapshot& snapshot, std::string_view tweak_id) {
  return snapshot.tweak_id == tweak_id && snapshot.kind == SnapshotKind::ApplyOriginal;
}

template <class Snapshots, class Pick>
std::optional<Snapshot> first_restorable(const Snapshots& snapshots, Tweak& tweak, Pick pick) {
  for (const auto& snapshot : snapshots) {
    if (!is_apply_record_of(snapshot, tweak.definition().id) || !pick(snapshot)) continue;
    if (tweak.validate_snapshot(snapshot.original_value)) return snapshot;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Snapshot> find_newest_restorable_snapshot(const std::vector<Snapshot>& snapshots, Tweak& tweak) {
  return first_restorable(snapshots, tweak, [](const Snapshot&) { return true; });
}

std::optional<Snapshot> find_original_snapshot(const std::vector<Snapshot>& snapshots, Tweak& tweak) {
  return first_restorable(std::ranges::reverse_view(snapshots), tweak,
                          [](const Snapshot& snapshot) { return !snapshot.is_finished(); });
}

std::vector<std::string> finished_snapshot_ids(const std::vector<Snapshot>& snapshots, std::string_view tweak_id) {
  std::vector<std::string> out;
  for (const auto& snapshot : snapshots)
    if (is_apply_record_of(snapshot, tweak_id) && snapshot.is_finished()) out.push_back(snapshot.id);
  return out;
}

const UnreadableSnapshot* find_newest_unreadable_snapshot(const SnapshotFolder& folder, std::string_view tweak_id) {
  for (const auto& snapshot : folder.unreadable)
    if (snapshot.tweak_id == tweak_id) return &snapshot;
  return nullptr;
}

std::string unreadable_snapshot_text(const UnreadableSnapshot& snapshot) {
  return "原始快照 " + snapshot.id + " 无法读取（" + snapshot.reason + "）";
}

std::vector<SnapshotListEntry> tweak_snapshots_collect(TweakContext& context, const SnapshotFolder& folder) {
  std::vector<SnapshotListEntry> out;
  const TweakRegistry registry = build_tweak_registry(context);
  // Each tweak read once, and only for a finished record; a state unknown is no proof.
  std::map<std::string, bool, std::less<>> reads_off;
  const auto stale = [&](Tweak& tweak, const Snapshot& snapshot) {
    if (snapshot.kind != SnapshotKind::ApplyOriginal || !snapshot.is_finished()) return false;
    auto [at, fresh] = reads_off.try_emplace(snapshot.tweak_id, false);
    if (fresh) {
      auto probe = probe_fully(tweak);
      at->second = probe && !probe->applied;
    }
    return at->second;
  };
  for (const auto& snapshot : folder.readable) {
    std::optional<std::string> error;
    bool is_stale = false;
    if (Tweak* tweak = find_registered_tweak(registry, snapshot.tweak_id)) {
      if (auto valid = tweak->validate_snapshot(snapshot.original_value); !valid) error = valid.error().message;
      else is_stale = stale(*tweak, snapshot);
    } else {
      error = "找不到 tweak 实现: " + snapshot.tweak_id;
    }
    if (error && snapshot.schema_version < kSnapshotSchemaVersion && !is_service_tweak_id(snapshot.tweak_id)) {
      auto deleted = delete_tweak_snapshot(context, snapshot.id, snapshot.finished_mark);
      if (deleted) continue;
      error = "旧版无效快照清理失败: " + deleted.error().message;
    }
    out.push_back({snapshot.schema_version, snapshot.app_version, snapshot.kind, snapshot.id, snapshot.tweak_id,
                   snapshot.timestamp, snapshot.original_value, !error.has_value(), error, is_stale});
  }
  // Nothing in an unreadable file can be trusted, not even its schema version, so it
  // is never cleaned up as a legacy file: it stays for the user to see.
  for (const auto& snapshot : folder.unreadable)
    out.push_back({0, "", SnapshotKind::ApplyOriginal, snapshot.id, snapshot.tweak_id, snapshot.timestamp,
                   json::Value(), false, "快照文件无法读取: " + snapshot.reason});
  sort_newest_first(out);
  return out;
}

Result<std::vector<SnapshotListEntry>> tweak_snapshots_listing(TweakContext& context) {
  const SnapshotFolder folder = read_snapshot_folder(context);
  if (folder.listing_error) return fail(*folder.listing_error);
  return tweak_snapshots_collect(context, folder);
}

}  // namespace kova::tweaks
