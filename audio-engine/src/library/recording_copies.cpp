#include "library/recording_copies.h"

#include <array>
#include <limits>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "engine/checked_path.h"
#include "documents/document_io.h"
#include "engine/disk_budget.h"
#include "engine/open_file.h"
#include "engine/owned_paths.h"
#include "engine/owned_sweep.h"
#include "library/file_digest.h"
#include "library/recording_delete.h"
#include "library/recording_folder.h"
#include "platform/win_path.h"
#include "storage/temporary_sweep.h"
#include "storage/uuid.h"

namespace kova::audio {
namespace {

constexpr std::array<std::string_view, 5> kManifestOrder = {
    "metadata.json", "source.wav", "recovered.wav", "source.wav.partial", "metadata.json.previous"};
constexpr std::uint64_t kMostCopiedRecordings = 4'096;
constexpr std::uint64_t kCopyHeadroomBytes = 104'857'600;

constexpr platform::FileRights kShareAll{.read = true, .write = true, .remove = true};

EngineResult<ManifestEntry> manifest_entry(platform::FileSystem& files, const CheckedPath& path,
                                           std::string_view name) {
  // Looked at and read through one handle in the folder held: never through a link.
  auto own = owned_path_attributes(files, path);
  if (!own) return engine_fail(engine_error_from_io(own.error()));
  if (own->is_reparse_point() || own->is_directory()) return engine_fail("invalid_copy_source", "录音文件类型或大小超过上限");
  auto handle = open_owned_path(files, path, platform::FileRights{.read = true}, kShareAll,
                                platform::Disposition::open_existing);
  if (!handle) return engine_fail(engine_error_from_io(handle.error()));
  OpenFile file(files, *handle);
  auto followed = files.handle_metadata(file.handle());
  if (!followed) return engine_fail(engine_error_from_io(followed.error()));
  if (followed->size > kMostRecordingFileBytes)
    return engine_fail("invalid_copy_source", "录音文件类型或大小超过上限");
  auto digest = digest_open_file(files, file.handle(), kMostRecordingFileBytes,
                                 EngineError{"复制期间源文件超出上限", "invalid_copy_source"});
  if (!digest) return std::unexpected(digest.error());
  if (digest->bytes != followed->size) return engine_fail("external_change", "计算校验时录音大小变化");
  return ManifestEntry{std::string(name), digest->bytes, std::move(digest->sha256)};
}

constexpr std::string_view kStagingPrefix = ".copy-";
constexpr std::size_t kUuidTextLength = 36;

// ".copy-<pid>-<creation>-<uuid>", named after the copying process, or ".copy-<uuid>"
// when its creation time could not be read (and from copies made before names carried
// their writer).
bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return false;
  name.remove_prefix(kStagingPrefix.size());
  if (name.size() < kUuidTextLength || !storage::is_uuid_text(name.substr(name.size() - kUuidTextLength)))
    return false;
  std::string_view writer = name.substr(0, name.size() - kUuidTextLength);
  if (writer.empty()) return true;
  if (!writer.ends_with('-')) return false;
  writer.remove_suffix(1);
  return storage::parse_writer_identity(writer).has_value();
}

// A staging folder an earlier copy left behind (a crash, a failed read-back): removed
// when it holds only files of the known names, else left for the user.
EngineResult<void> remove_staging_folder(const CopyServices& s, const CheckedPath& staging) {
  auto held = read_recording_folder_files({s.files, s.directories}, staging);
  if (!held) return std::unexpected(held.error());
  if (!held->only_own) return {};
  return remove_recording_folder({s.files, s.directories}, staging);
}

// Calls `visit` with every day folder of the root's manual recordings that is a plain
// folder; the first failure ends the walk.
template <class Visit>
EngineResult<void> for_each_day_folder(const CopyServices& s, const std::string& root, Visit&& visit) {
  auto recordings = join_safe_entry(s.files, root, "recordings");
  if (!recordings) return std::unexpected(recordings.error());
  auto manual = join_safe_entry(s.files, *recordings, "manual");
  if (!manual) return std::unexpected(manual.error());
  auto days = list_owned_folder(s.files, *manual);
  if (!days) {
    if (platform::is_not_found(days.error())) return {};
    return engine_fail(engine_error_from_io(days.error()));
  }
  // A listing held tells no link for a folder.
  for (const auto& day : *days) {
    if (!day.is_directory) continue;
    auto day_path = join_safe_entry(s.files, *manual, day.name);
    if (!day_path) return std::unexpected(day_path.error());
    if (auto visited = visit(*day_path); !visited) return visited;
  }
  return {};
}

// Every staging folder of earlier copies in the target root's day folders.
EngineResult<void> remove_earlier_staging(const CopyServices& s, const std::string& target_root) {
  return for_each_day_folder(s, target_root, [&](const CheckedPath& day_path) -> EngineResult<void> {
    auto entries = list_owned_folder(s.files, day_path);
    if (!entries) return engine_fail(engine_error_from_io(entries.error()));
    for (const auto& entry : *entries) {
      if (!entry.is_directory || !is_staging_name(entry.name)) continue;
      auto staging = join_safe_entry(s.files, day_path, entry.name);
      if (!staging) return std::unexpected(staging.error());
      if (auto removed = remove_staging_folder(s, *staging); !removed) return removed;
    }
    return {};
  });
}

class RootCopy {
 public:
  RootCopy(CopyServices services, CopyCounters& counters, std::string target_root)
      : s_(services),
        counters_(counters),
        target_root_(std::move(target_root)),
        staging_prefix_(storage::tagged_prefix(kStagingPrefix, storage::current_writer_identity(services.processes))) {}

  EngineResult<void> copy_one(const CheckedPath& day, const std::string& name, const Uuid& id);

 private:
  EngineResult<void> stage_and_switch(const CheckedPath& source, const CheckedPath& day_target,
                                      const CheckedPath& destination, const RecordingManifest& manifest);

  CopyServices s_;
  CopyCounters& counters_;
  std::string target_root_;
  // Names each staging folder after this process, so the start-up sweep can tell the
  // one a crashed copy left from one a running copy fills.
  std::string staging_prefix_;
};

EngineResult<void> RootCopy::copy_one(const CheckedPath& day, const std::string& name, const Uuid& id) {
  platform::FileSystem& fs = s_.files;
  auto source = join_safe_entry(fs, day, name);
  if (!source) return std::unexpected(source.error());
  auto held = read_recording_folder_files({fs, s_.directories}, *source);
  if (!held) return std::unexpected(held.error());
  // What an interrupted delete left is no recording to copy; one cut off before its
  // first metadata is a partial one, left where it is.
  if (held->only_own && !held->has_sound) return {};
  if (held->only_own && !held->has_metadata) {
    ++counters_.skipped_partial;
    return {};
  }
  LibraryItem item = inspect_recording_dir(fs, *source, id);
  if (auto* issue = std::get_if<EngineError>(&item)) return engine_fail(std::move(*issue));
  if (std::get<LibraryEntry>(item).state == "partial_or_recording") {
    ++counters_.skipped_partial;
    return {};
  }
  if (counters_.copied + counters_.already_present + counters_.skipped_partial >= kMostCopiedRecordings)
    return engine_fail("library_limit", "复制达到 4096 条上限");
  const std::string day_name = day.text().substr(day.text().find_last_of('\\') + 1);
  if (day_name.empty() || !text::is_valid_utf8(day_name)) return engine_fail("unsafe_path", "录音日期目录无效");
  auto recordings = join_safe_entry(fs, target_root_, "recordings");
  if (!recordings) return std::unexpected(recordings.error());
  auto manual = join_safe_entry(fs, *recordings, "manual");
  if (!manual) return std::unexpected(manual.error());
  auto day_target = join_safe_entry(fs, *manual, day_name);
  if (!day_target) return std::unexpected(day_target.error());
  const std::string id_name = uuid_text(id);
  auto destination = join_safe_entry(fs, *day_target, id_name);
  if (!destination) return std::unexpected(destination.error());
  auto manifest = snapshot_recording_files(fs, source->text());
  if (!manifest) return std::unexpected(manifest.error());
  auto there = entry_exists(fs, destination->text());
  if (!there) return std::unexpected(there.error());
  if (*there) {
    // A delete cut short there is finished first: the copy takes its place.
    auto gone = is_delete_remnant({fs, s_.directories}, *destination);
    if (!gone) return std::unexpected(gone.error());
    if (*gone) {
      if (auto removed = remove_delete_remnant({fs, s_.directories}, *destination); !removed) return removed;
      return stage_and_switch(*source, *day_target, *destination, *manifest);
    }
    auto present = snapshot_recording_files(fs, destination->text());
    if (!present) return std::unexpected(present.error());
    if (*present != *manifest)
      return engine_fail("recording_copy_conflict", "目标录音 " + id_name + " 已存在且内容不同，不覆盖；源文件保留。");
    ++counters_.already_present;
    return {};
  }
  return stage_and_switch(*source, *day_target, *destination, *manifest);
}

EngineResult<void> RootCopy::stage_and_switch(const CheckedPath& source, const CheckedPath& day_target,
                                              const CheckedPath& destination, const RecordingManifest& manifest) {
  platform::FileSystem& fs = s_.files;
  std::uint64_t total = 0;
  for (const auto& entry : manifest) total += entry.size;
  const std::uint64_t budget = total > std::numeric_limits<std::uint64_t>::max() - kCopyHeadroomBytes
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : total + kCopyHeadroomBytes;
  if (auto room = check_disk_budget(fs, target_root_, budget); !room) return room;
  if (auto made = create_folder_chain(fs, day_target); !made) return made;
  if (auto day = check_safe_path(fs, day_target.text()); !day) return std::unexpected(day.error());
  auto staging = join_safe_entry(fs, day_target, staging_prefix_ + storage::new_uuid_v4(s_.random));
  if (!staging) return std::unexpected(staging.error());
  if (auto made = make_owned_folders(fs, *staging); !made) return engine_fail(engine_error_from_io(made.error()));
  for (const auto& entry : manifest) {
    auto from = join_safe_entry(fs, source, entry.name);
    auto to = join_safe_entry(fs, *staging, entry.name);
    if (!from || !to) return std::unexpected(!from ? from.error() : to.error());
    if (auto copied = copy_single_file(fs, from->text(), to->text()); !copied) return copied;
  }
  auto staged = snapshot_recording_files(fs, staging->text());
  if (!staged) return std::unexpected(staged.error());
  auto source_again = snapshot_recording_files(fs, source.text());
  if (!source_again) return std::unexpected(source_again.error());
  if (*staged != manifest || *source_again != manifest)
    return engine_fail("recording_copy_readback", "复制回读或源快照变化；原件保留，暂存目录：" + staging->text());
  if (auto safe = check_safe_path(fs, staging->text()); !safe) return std::unexpected(safe.error());
  if (auto safe = check_safe_path(fs, destination.text()); !safe) return std::unexpected(safe.error());
  auto appeared = entry_exists(fs, destination.text());
  if (!appeared) return std::unexpected(appeared.error());
  if (*appeared) return engine_fail("external_change", "复制期间目标出现，不覆盖");
  if (auto moved = move_owned_path_to_new(fs, *staging, destination); !moved)
    return engine_fail(engine_error_from_io(moved.error()));
  auto final_manifest = snapshot_recording_files(fs, destination.text());
  if (!final_manifest) return std::unexpected(final_manifest.error());
  if (*final_manifest != manifest) return engine_fail("recording_copy_readback", "切换后回读不一致；源文件保留");
  ++counters_.copied;
  return {};
}

}  // namespace

EngineResult<RecordingManifest> snapshot_recording_files(platform::FileSystem& files, const std::string& folder) {
  auto checked = check_safe_path(files, folder);
  if (!checked) return std::unexpected(checked.error());
  RecordingManifest manifest;
  for (std::string_view name : kManifestOrder) {
    auto path = join_safe_entry(files, *checked, name);
    if (!path) return std::unexpected(path.error());
    auto there = entry_exists(files, path->text());
    if (!there) return std::unexpected(there.error());
    if (!*there) continue;
    auto entry = manifest_entry(files, *path, name);
    if (!entry) return std::unexpected(entry.error());
    manifest.push_back(std::move(*entry));
  }
  return manifest;
}

EngineResult<void> copy_single_file(platform::FileSystem& files, const std::string& from, const std::string& to) {
  auto source = check_safe_path(files, from);
  if (!source) return std::unexpected(source.error());
  auto target = check_safe_path(files, to);
  if (!target) return std::unexpected(target.error());
  auto in_handle = open_owned_path(files, *source, platform::FileRights{.read = true}, kShareAll,
                                   platform::Disposition::open_existing);
  if (!in_handle) return engine_fail(engine_error_from_io(in_handle.error()));
  OpenFile in(files, *in_handle);
  auto out_handle = open_owned_path(files, *target, platform::FileRights{.write = true}, kShareAll,
                                    platform::Disposition::create_new);
  if (!out_handle) return engine_fail(engine_error_from_io(out_handle.error()));
  OpenFile out(files, *out_handle);
  std::vector<char> block(64 * 1024);
  for (;;) {
    auto n = files.read(in.handle(), block);
    if (!n) return engine_fail(engine_error_from_io(n.error()));
    if (*n == 0) break;
    if (auto written = write_all(files, out.handle(), std::span<const char>(block.data(), *n)); !written)
      return engine_fail(engine_error_from_io(written.error()));
  }
  if (auto flushed = files.flush(out.handle()); !flushed) return engine_fail(engine_error_from_io(flushed.error()));
  if (auto closed = out.close(); !closed) return engine_fail(engine_error_from_io(closed.error()));
  return {};
}

EngineResult<void> remove_ended_copies_staging(CopyServices services, const std::string& root) {
  return for_each_day_folder(services, root, [&](const CheckedPath& day) -> EngineResult<void> {
    const std::string_view prefixes[] = {kStagingPrefix};
    return remove_ended_entries(services.files, services.processes, day, prefixes);
  });
}

EngineError migration_cancelled_error() { return EngineError{"复制旧录音已中止；已复制的副本与原录音均保留", "migration_cancelled"}; }

EngineResult<void> copy_recordings_to_root(CopyServices services, const std::string& source_root,
                                           CopyCounters& counters, const std::string& target_root,
                                           const CopyCancelled& cancelled) {
  // What an earlier copy into this root left goes first: each interrupted copy would
  // otherwise leave one more full-size folder.
  if (auto cleared = remove_earlier_staging(services, target_root); !cleared) return cleared;
  RootCopy copy(services, counters, target_root);
  return walk_recording_folders({services.files, services.directories}, source_root,
                                [&](const CheckedPath& day, const std::string& name, const Uuid& id) -> EngineResult<void> {
                                  if (cancelled && cancelled()) return engine_fail(migration_cancelled_error());
                                  return copy.copy_one(day, name, id);
                                });
}

}  // namespace kova::audio
