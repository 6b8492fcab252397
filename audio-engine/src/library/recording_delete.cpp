/*
 * Deletes a recording in two phases: every root is searched and each matching folder is turned
 * into a plan of hashed files with open handles, and only when all plans stand does the first file
 * go. The plans gather in one vector that the lookups for all roots share, so a later copy is
 * compared with the earlier ones. A separate path needs no id or plan: it walks the roots and
 * removes folders that hold no sound file. Failures come back as EngineResult errors, so each step
 * runs only after the one before it succeeded.
 */
#include "library/recording_delete.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.h"
#include "engine/checked_path.h"
#include "engine/owned_paths.h"
#include "library/file_digest.h"
#include "library/recording_copies.h"
#include "library/recording_folder.h"
#include "platform/win_path.h"
#include "recording/recording_location.h"
#include "recording/recording_metadata.h"

namespace kova::audio {
namespace {

// Sound files first, the metadata last: a deletion that stops half-way leaves the
// copy's "metadata.json", so the library still shows what is left.
constexpr const auto& kDeleteOrder = kRecordingFileNames;
// Bounds the one file whose bytes are kept in memory; the others are hashed without a buffer and
// have the larger kMostRecordingFileBytes limit.
constexpr std::uint64_t kMostMetadataBytes = 65'536;

// Integer division drops the time of day: 1'700'000'000'000 / 86'400'000 gives 19675, so the
// folder is "utc-day-19675" for any start within that UTC day.
std::string day_folder_name(std::uint64_t started_unix_ms) {
  return "utc-day-" + std::to_string(started_unix_ms / kRecordingDayMilliseconds);
}

// Copies the component into a string of its own, so the result doesn't depend on `parsed`. An
// empty result stands for a path without components, which the pre-check refuses.
std::string last_component(std::string_view path) {
  const auto parsed = platform::win_path::parse(path);
  return parsed.components.empty() ? std::string() : std::string(parsed.components.back());
}

EngineResult<std::string> canonical(platform::FileSystem& files, const std::string& path) {
  auto final_path = files.final_path(path);
  if (!final_path) return engine_fail(engine_error_from_io(final_path.error()));
  return std::move(*final_path);
}

// Runs before any file is opened for the plan, so a folder with something foreign in it is refused
// as a whole. An empty folder passes and later becomes a remnant.
EngineResult<void> check_only_own_files(LibraryServices services, const CheckedPath& folder) {
  auto held = OwnedFolder::hold(services.files, folder);
  if (!held) return engine_fail(engine_error_from_io(held.error()));
  auto listed = held->list();
  if (!listed) return engine_fail(engine_error_from_io(listed.error()));
  for (const auto& entry : *listed) {
    // Asked through the held folder for each entry, because a name from the list isn't enough: a
    // directory or a reparse point called "source.wav" must be refused too.
    auto own = held->attributes(entry.name);
    if (!own) return engine_fail(engine_error_from_io(own.error()));
    const bool allowed = std::find(kDeleteOrder.begin(), kDeleteOrder.end(), entry.name) != kDeleteOrder.end();
    if (!allowed || own->is_directory() || own->is_reparse_point())
      return engine_fail("recording_delete_unknown_file",
                         "录音目录包含额外文件或子目录；未删除任何文件，不自动清理用户数据");
  }
  return {};
}

// Ties the metadata to the request in three ways: same id, same start to the millisecond, and a
// day folder that matches that start. With a start of 1'700'000'000'000, a folder under
// "utc-day-19676" fails even if the id is right.
EngineResult<void> check_metadata(const std::string& bytes, const Uuid& id, std::uint64_t started_unix_ms,
                                  const std::string& day_name) {
  auto metadata = decode_recording_metadata(bytes);
  if (!metadata) return std::unexpected(metadata.error());
  if (auto checked = check_recording_metadata(*metadata); !checked) return checked;
  if (metadata->id != id || metadata->started_unix_ms != started_unix_ms ||
      day_name != day_folder_name(started_unix_ms))
    return engine_fail("identity_mismatch", "录音身份或创建时间变化，请刷新后重试");
  return {};
}

}  // namespace

// Used for each failed open except a linked path, so the system's own text is included to tell a
// file in use from one that may not be deleted.
EngineError recording_delete_busy_error(const platform::SysError& open_failure) {
  return {"录音被占用或不可删除：" + platform::os_error_text(open_failure) + "；请停止播放并关闭外部播放器后重试",
          "recording_delete_busy"};
}

// Checks go from cheap to costly: path, exact place in the tree, folder contents, then each file
// opened, measured and hashed. The returned plan owns the handles; an early return destroys the
// unfinished plan together with its OpenFile objects, and nothing has been deleted by then.
EngineResult<DeleteCandidate> precheck_recording_delete(LibraryServices services, const std::string& root,
                                                        const std::string& folder_text, const Uuid& id,
                                                        std::uint64_t started_unix_ms) {
  platform::FileSystem& files = services.files;
  auto folder = check_safe_path(files, folder_text);
  if (!folder) return std::unexpected(folder.error());
  auto recordings = join_safe_entry(files, root, "recordings");
  if (!recordings) return std::unexpected(recordings.error());
  auto manual = join_safe_entry(files, *recordings, "manual");
  if (!manual) return std::unexpected(manual.error());
  // Both sides of the comparison below are final paths, so the place is judged by where the folder
  // really is and not by how the caller spelled it.
  auto manual_final = canonical(files, manual->text());
  if (!manual_final) return std::unexpected(manual_final.error());
  auto folder_final = canonical(files, folder->text());
  if (!folder_final) return std::unexpected(folder_final.error());
  const auto parent = platform::win_path::parent(folder->text());
  const std::string day_name = parent ? last_component(*parent) : std::string();
  if (day_name.empty() || !text::is_valid_utf8(day_name)) return engine_fail("unsafe_path", "录音日期目录无效");
  // The only accepted shape is manual folder, day folder, id, with nothing between or below. The
  // id comes from the request, so a folder named after another recording can't match.
  if (*folder_final != platform::win_path::join(platform::win_path::join(*manual_final, day_name), uuid_text(id)))
    return engine_fail("unsafe_path", "删除目标不在精确的受控录音层级");
  if (auto own = check_only_own_files(services, *folder); !own) return std::unexpected(own.error());
  DeleteCandidate plan;
  plan.folder = folder->text();
  bool has_metadata = false, has_sound = false;
  // Going through the names in this fixed order also puts each plan's files in the same order,
  // which the comparison between copies relies on.
  for (std::string_view name : kDeleteOrder) {
    auto path = join_safe_entry(files, *folder, name);
    if (!path) return std::unexpected(path.error());
    auto there = entry_exists(files, path->text());
    if (!there) return std::unexpected(there.error());
    if (!*there) continue;
    // Opened before measuring and hashing, so that what is measured is what stays held. Sharing
    // only removal lets delete_owned_path work later while this handle is still open.
    auto handle = open_owned_path(files, *path, platform::FileRights{.read = true, .remove = true},
                                  platform::FileRights{.remove = true}, platform::Disposition::open_existing);
    if (!handle && handle.error().code == kOwnedPathLinked) return engine_fail(engine_error_from_io(handle.error()));
    if (!handle) return engine_fail(recording_delete_busy_error(handle.error()));
    auto file = std::make_unique<OpenFile>(files, *handle);
    auto info = files.handle_metadata(file->handle());
    if (!info) return engine_fail(engine_error_from_io(info.error()));
    // Refused on the handle's own metadata, before any content is read. An empty file is accepted
    // here.
    if (info->size > kMostRecordingFileBytes || info->is_directory || info->read_only || info->is_symlink)
      return engine_fail("recording_delete_invalid_file", "录音文件类型、权限或大小无效");
    const bool metadata = name == "metadata.json";
    std::string bytes;
    // Only "metadata.json" has its bytes kept, and the same read gives both the digest and the
    // text that is checked. "metadata.json.previous" is hashed but not parsed, and counts as
    // neither metadata nor sound below.
    auto digest = digest_open_file(files, file->handle(), metadata ? kMostMetadataBytes : kMostRecordingFileBytes,
                                   EngineError{"删除预检文件超过大小上限", "document_size"},
                                   metadata ? &bytes : nullptr);
    if (!digest) return std::unexpected(digest.error());
    if (digest->bytes != info->size) return engine_fail("external_change", "删除预检期间文件大小变化；未删除");
    if (metadata) {
      if (auto same = check_metadata(bytes, id, started_unix_ms, day_name); !same) return std::unexpected(same.error());
      has_metadata = true;
    } else if (!is_recording_metadata_name(name)) {
      has_sound = true;
    }
    plan.files.push_back({std::string(name), digest->bytes, std::move(digest->sha256)});
    // Pushed together with the entry in `files`, because the delete loop uses one index for both
    // vectors.
    plan.handles.push_back(std::move(file));
  }
  if (!has_sound) {
    // The metadata alone, or nothing: an interrupted delete's remnant, finished now.
    plan.remnant = true;
    return plan;
  }
  // Sound without metadata: a recording cut off before its first metadata was
  // written. Only its day names it, and any time of that day asks for it.
  if (!has_metadata && day_name != day_folder_name(started_unix_ms))
    return engine_fail("identity_mismatch", "录音身份或创建时间变化，请刷新后重试");
  return plan;
}

// Appends to the caller's vector through the reference in `lookup`, so calls for several roots
// build one list. Folders of other ids are passed over without being opened.
EngineResult<void> find_recording_for_delete(LibraryServices services, const std::string& root,
                                             DeleteLookup lookup) {
  return walk_recording_folders(
      services, root, [&](const CheckedPath& day, const std::string& name, const Uuid& id) -> EngineResult<void> {
        if (id != lookup.id) return {};
        auto folder = join_safe_entry(services.files, day, name);
        if (!folder) return std::unexpected(folder.error());
        // Roots may overlap or repeat, so a folder already planned is skipped. Checking it again
        // would fail on our own handles, which don't share reading.
        for (const auto& known : lookup.candidates)
          if (same_storage_root(known.folder, folder->text())) return {};
        auto candidate = precheck_recording_delete(services, root, folder->text(), lookup.id, lookup.started_unix_ms);
        if (!candidate) return std::unexpected(candidate.error());
        // One comparison is enough: each whole copy added equals the first whole one, so they all
        // equal each other. Equality covers name, size and SHA-256 in order, so the same sound as
        // "source.wav" in one copy and "source.wav.partial" in another is a conflict.
        const auto whole = std::find_if(lookup.candidates.begin(), lookup.candidates.end(),
                                        [](const DeleteCandidate& known) { return !known.remnant; });
        if (!candidate->remnant && whole != lookup.candidates.end() && candidate->files != whole->files)
          return engine_fail("recording_delete_conflict",
                             "同身份录音在不同位置内容不一致；未删除任何文件，请检查这些副本");
        lookup.candidates.push_back(std::move(*candidate));
        return {};
      });
}

// Nothing is deleted until all roots have been searched without error. A failure after that
// returns only the error, not the partial counts, and files already gone stay gone; since sound
// goes first, a later call can accept the rest as a remnant.
EngineResult<RecordingDeleteResult> delete_tool_recording(LibraryServices services,
                                                          const std::vector<std::string>& roots, const Uuid& id,
                                                          std::uint64_t started_unix_ms, bool confirmed) {
  if (!confirmed) return engine_fail("confirmation_required", "删除录音需要明确确认");
  if (roots.empty() || roots.size() > 16 || id.is_nil())
    return engine_fail("invalid_identity", "录音身份或受控位置数量无效");
  std::vector<DeleteCandidate> candidates;
  for (const auto& root : roots)
    if (auto found = find_recording_for_delete(services, root, {id, started_unix_ms, candidates}); !found)
      return std::unexpected(found.error());
  if (candidates.empty())
    return engine_fail("recording_not_found", "工具录音不存在或已经删除；导入文件的原件不允许删除");
  RecordingDeleteResult result{id, 0, 0, {}};
  platform::FileSystem& files = services.files;
  for (auto& copy : candidates) {
    // The plan keeps the folder only as text, so the path is checked again right before use.
    auto folder = check_safe_path(files, copy.folder);
    if (!folder) return std::unexpected(folder.error());
    for (std::size_t i = 0; i < copy.files.size(); ++i) {
      const PlannedFile& planned = copy.files[i];
      auto path = join_safe_entry(files, *folder, planned.name);
      if (!path) return std::unexpected(path.error());
      if (auto deleted = delete_owned_path(files, *path); !deleted)
        return engine_fail("recording_delete_failed", "删除未完成：" + engine_error_from_io(deleted.error()).message +
                                                          "；未处理文件保留，请刷新录音库后检查");
      // On Windows a deleted file can keep its name until its last handle closes, and a folder
      // with such a name in it can't be removed. So the handle goes here, before
      // remove_owned_folder.
      copy.handles[i].reset();
      // Bytes include the metadata, paths don't: two copies of a 1'000-byte sound file with 200
      // bytes of metadata give 2'400 bytes and two paths.
      result.deleted_bytes += planned.size;
      if (!is_recording_metadata_name(planned.name)) result.source_paths.push_back(path->text());
    }
    if (auto removed = remove_owned_folder(files, *folder); !removed)
      return engine_fail(engine_error_from_io(removed.error()));
    ++result.deleted_copies;
  }
  return result;
}

EngineResult<bool> is_delete_remnant(LibraryServices services, const CheckedPath& folder) {
  auto held = read_recording_folder_files(services, folder);
  if (!held) return std::unexpected(held.error());
  // An empty folder answers true, since `only_own` starts true and `has_sound` false.
  return held->only_own && !held->has_sound;
}

// Doesn't ask again whether the folder is a remnant, and the call below would remove sound files
// as well. Call it only after is_delete_remnant has answered true.
EngineResult<void> remove_delete_remnant(LibraryServices services, const CheckedPath& folder) {
  return remove_recording_folder(services, folder);
}

EngineResult<void> finish_interrupted_recording_deletes(LibraryServices services,
                                                        const std::vector<std::string>& roots) {
  EngineResult<void> outcome;
  for (const auto& root : roots) {
    auto walked = walk_recording_folders(
        services, root, [&](const CheckedPath& day, const std::string& name, const Uuid&) -> EngineResult<void> {
          auto folder = join_safe_entry(services.files, day, name);
          if (!folder) return std::unexpected(folder.error());
          auto remnant = is_delete_remnant(services, *folder);
          if (!remnant) return std::unexpected(remnant.error());
          if (!*remnant) return {};
          return remove_delete_remnant(services, *folder);
        });
    // Keeps the first error and goes on, so one unreadable root doesn't stop the cleanup of the
    // next.
    if (!walked && outcome) outcome = std::unexpected(walked.error());
  }
  return outcome;
}

json::Value recording_delete_result_json(const RecordingDeleteResult& result) {
  json::Value paths = json::Value::array();
  for (const auto& path : result.source_paths) paths.push_back(path);
  return json::Value::object({{"id", uuid_text(result.id)},
                              {"deleted_copies", result.deleted_copies},
                              {"deleted_bytes", result.deleted_bytes},
                              {"source_paths", std::move(paths)}});
}

}  // namespace kova::audio
