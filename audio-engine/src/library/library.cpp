/*
 * Builds the recordings library by scanning the disk on each request: import documents first, then
 * the recording folders under each root in the order given. Each candidate becomes an entry or an
 * issue, and ScanBuilder gathers both, drops repeated ids and sorts the entries. One bad item does
 * not stop a scan, while a folder that can't be listed or a limit that is passed fails it whole.
 * Paging and resolving by id both run a full scan, so they share its rules and nothing is cached
 * between calls.
 */
#include "library/library.h"

#include <algorithm>
#include <set>
#include <variant>

#include "documents/document_io.h"
#include "engine/checked_path.h"
#include "engine/owned_paths.h"
#include "json/json.h"
#include "library/imports.h"
#include "library/recording_folder.h"
#include "recording/wav.h"

namespace kova::json {

template <>
struct Record<audio::LibraryEntry> {
  static auto layout() {
    using E = audio::LibraryEntry;
    return record<E>("LibraryEntry", field("id", &E::id), field("title", &E::title),
                     field("source_path", &E::source_path), field("origin", &E::origin),
                     field("state", &E::state), field("capture_scope", &E::capture_scope),
                     field("sample_rate", &E::sample_rate), field("channels", &E::channels),
                     field("frames", &E::frames), field("created_unix_ms", &E::created_unix_ms),
                     optional_field("source_sha256", &E::source_sha256),
                     field("integrity_complete", &E::integrity_complete),
                     field("playable", &E::playable), optional_field("diagnostic", &E::diagnostic));
  }
};

}  // namespace kova::json

namespace kova::audio {
namespace {

constexpr std::size_t kMostRoots = 16;
// Counted afresh for the imports folder and for each root, so it bounds one walk and not the whole
// scan. Entries skipped because of their name count too.
constexpr std::uint64_t kMostVisitedEntries = 16'384;
constexpr std::size_t kMostItems = kMostLibraryItems;
constexpr std::size_t kMostIssuesShown = 100;

EngineResult<bool> exists(platform::FileSystem& files, const std::string& path) {
  return entry_exists(files, path);
}

bool is_day_folder_name(const std::string& name) {
  constexpr std::string_view prefix = "utc-day-";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string file_name_of(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

class ScanBuilder {
 public:
  // `issue_of` completes the issue an error item becomes.
  EngineResult<void> add(const std::string& path, LibraryItem item,
                         const std::function<void(LibraryIssue&)>& issue_of = {}) {
    // Entries and issues share one cap, tested before the item is looked at, so once the scan is
    // full even a duplicate id fails it instead of being dropped.
    if (scan_.entries.size() + scan_.issues.size() >= kMostItems)
      return engine_fail("library_limit", kLibraryItemsLimitText);
    if (auto* error = std::get_if<EngineError>(&item)) {
      LibraryIssue& issue = scan_.issues.emplace_back(LibraryIssue{path, std::move(*error), {}, {}});
      if (issue_of) issue_of(issue);
      return {};
    }
    auto& entry = std::get<LibraryEntry>(item);
    // The first one found stays: imports before recordings, roots in order.
    if (seen_.insert(entry.id).second) scan_.entries.push_back(std::move(entry));
    return {};
  }
  LibraryScan finish() {
    // Newest first; equal times fall back to the id, which is unique here, so a page offset means
    // the same place in two scans of unchanged folders.
    std::sort(scan_.entries.begin(), scan_.entries.end(),
              [](const LibraryEntry& a, const LibraryEntry& b) {
                if (a.created_unix_ms != b.created_unix_ms)
                  return a.created_unix_ms > b.created_unix_ms;
                return a.id < b.id;
              });
    return std::move(scan_);
  }

 private:
  LibraryScan scan_;
  std::set<Uuid> seen_;
};

// A document that can't be read, decoded or matched to its name gives an error. A valid one whose
// original is gone or altered still gives an entry, with playable false and the reason in
// diagnostic, so the import stays listed.
LibraryItem classify_import(platform::FileSystem& files, const CheckedPath& document) {
  auto bytes = read_document_bounded(files, document.text());
  if (!bytes) return bytes.error();
  auto entry = decode_import_entry(*bytes);
  if (!entry) return entry.error();
  if (auto checked = check_import_entry(*entry); !checked) return checked.error();
  const std::string name = file_name_of(document.text());
  // Drops ".json" by length, which relies on the caller passing only names that end in it and are
  // longer than 5. The rest must equal uuid_text's exact form, so a renamed document is refused.
  if (name.substr(0, name.size() - 5) != uuid_text(entry->id))
    return EngineError{"导入文件名与内容身份不同", "identity_mismatch"};
  EngineResult<void> available = [&]() -> EngineResult<void> {
    auto safe = check_safe_path(files, entry->selected_source);
    if (!safe) return std::unexpected(safe.error());
    return source_file_changed(files, entry->selected_source, entry->source_bytes);
  }();
  LibraryEntry out;
  out.id = entry->id;
  out.title = file_name_of(entry->selected_source);
  out.source_path = entry->selected_source;
  out.origin = "user_selected_import";
  out.capture_scope = "local_file_not_capture";
  out.sample_rate = entry->sample_rate;
  out.channels = entry->channels;
  out.frames = entry->frames;
  out.created_unix_ms = entry->imported_unix_ms;
  out.source_sha256 = entry->source_sha256;
  out.playable = available.has_value();
  out.state = available ? "imported_read_only" : "original_unavailable";
  if (!available) out.diagnostic = library_entry_error(available.error());
  return out;
}

std::optional<std::string> recording_diagnostic(const RecordingMetadata& m) {
  std::optional<std::string> note;
  if (m.discontinuities > 0)
    note = "捕获中记录了 " + std::to_string(m.discontinuities) +
           " 次断续；已封口的有效音频可试听，断续不代表声源无损。";
  if (m.error && note) return *m.error + "；" + *note;
  return m.error ? m.error : note;
}

}  // namespace

LibraryItem inspect_recording_dir(platform::FileSystem& files, const CheckedPath& folder,
                                  const Uuid& id) {
  auto metadata = read_recording_metadata(files, folder.text(), id);
  if (!metadata) return metadata.error();
  std::optional<std::string> media;
  std::string kind;
  // The order is a preference: the first name present wins, so the partial file is considered only
  // when neither other form exists. A failure to look, unlike an absent file, ends the inspection
  // instead of falling through to a lesser file.
  for (const char* name : {"source.wav", "recovered.wav", "source.wav.partial"}) {
    auto path = join_safe_entry(files, folder, name);
    if (!path) return path.error();
    auto there = exists(files, path->text());
    if (!there) return there.error();
    if (*there) {
      media = path->text();
      kind = name;
      break;
    }
  }
  if (!media) return EngineError{"metadata 存在但录音文件缺失", "missing_media"};
  auto own = files.link_metadata(*media);
  if (!own) return engine_error_from_io(own.error());
  if (own->is_directory || own->is_symlink)
    return EngineError{"录音来源不是普通文件", "invalid_media"};
  const RecordingMetadata& m = *metadata;
  LibraryEntry out;
  // The header is not compared with the metadata here, since the file may still be growing;
  // playable is not set.
  if (kind == "source.wav.partial") {
    out.state = "partial_or_recording";
  } else {
    auto has_frames = check_recording_wav(files, *media, m);
    if (!has_frames) return has_frames.error();
    if (kind == "recovered.wav") {
      out.state = "recovered_checkpoint";
      out.playable = *has_frames;
    } else if (!*has_frames) {
      out.state = "incomplete";
    } else if (recording_counts_as_complete(m)) {
      // Counting as complete is separate from having warnings: if such a recording has 3
      // discontinuities, it is still playable with integrity_complete true, but its state is
      // "finalized_with_warnings".
      out.integrity_complete = true;
      out.playable = true;
      out.state =
          m.discontinuities == 0 && m.integrity_complete ? "finalized" : "finalized_with_warnings";
    } else {
      out.state = "incomplete";
      out.playable = true;
    }
  }
  out.id = id;
  out.title = "录音 · " + uuid_text(id).substr(0, 8);
  out.source_path = *media;
  out.origin = "tool_recording";
  out.capture_scope = m.capture_scope;
  out.sample_rate = m.sample_rate;
  out.channels = m.channels;
  out.frames = m.frames;
  out.created_unix_ms = m.started_unix_ms;
  out.diagnostic = recording_diagnostic(m);
  return out;
}

namespace {

EngineResult<void> scan_imports(LibraryServices services, const CheckedPath& data_folder,
                                ScanBuilder& scan) {
  auto imports = join_safe_entry(services.files, data_folder, "imports");
  if (!imports) return std::unexpected(imports.error());
  auto listed = list_owned_folder(services.files, *imports);
  // A missing imports folder means there are no imports, not that the scan failed.
  if (!listed && platform::is_not_found(listed.error())) return {};
  if (!listed) return engine_fail(engine_error_from_io(listed.error()));
  std::uint64_t counted = 0;
  for (const auto& entry : *listed) {
    if (counted++ > kMostVisitedEntries - 1)
      return engine_fail("library_limit", "导入目录达到扫描上限");
    if (!entry.name.ends_with(".json") || entry.name.size() == 5) continue;
    auto document = join_safe_entry(services.files, *imports, entry.name);
    // A refused path becomes an issue like a bad document, and the scan goes on. The reported path
    // is put together by hand because there may be no checked one.
    LibraryItem item =
        document ? classify_import(services.files, *document) : LibraryItem(document.error());
    if (auto added = scan.add(imports->text() + "\\" + entry.name, std::move(item)); !added)
      return added;
  }
  return {};
}

// The visitor ends in scan.add, so the only failure it passes back is the item limit; a broken
// recording is stored as an issue and the walk continues.
EngineResult<void> scan_root(LibraryServices services, const std::string& root, ScanBuilder& scan) {
  return walk_recording_folders(
      services, root,
      [&](const CheckedPath& day, const std::string& name, const Uuid& id) -> EngineResult<void> {
        auto folder_path = join_safe_entry(services.files, day, name);
        LibraryItem item = folder_path ? inspect_recording_dir(services.files, *folder_path, id)
                                       : LibraryItem(folder_path.error());
        return scan.add(day.text() + "\\" + name, std::move(item), [&](LibraryIssue& issue) {
          issue.recording_id = id;
          if (folder_path) issue.delete_created_unix_ms = recording_delete_offer(services, day, *folder_path, id);
        });
      });
}

}  // namespace

std::string library_entry_error(const EngineError& error) { return engine_error_detail(error); }

// The answers are present, absent or unknown. check_safe_path passes over levels that are not
// found, so an absent file reaches the attribute read and gives false; a link on the way or
// another read failure is an error, not false.
EngineResult<bool> entry_exists(platform::FileSystem& files, const std::string& path) {
  auto checked = check_safe_path(files, path);
  if (!checked) return std::unexpected(checked.error());
  auto attributes = owned_path_attributes(files, *checked);
  if (attributes) return true;
  if (platform::is_not_found(attributes.error())) return false;
  return engine_fail(engine_error_from_io(attributes.error()));
}

// Visits the UUID-named entries of the day folders under recordings\manual. The name goes along
// with the id so that the visitor can build the path from the spelling on disk.
EngineResult<void> walk_recording_folders(LibraryServices services, const std::string& root,
                                          const RecordingFolderVisitor& visit) {
  platform::FileSystem& fs = services.files;
  auto recordings = join_safe_entry(fs, root, "recordings");
  if (!recordings) return std::unexpected(recordings.error());
  auto manual = join_safe_entry(fs, *recordings, "manual");
  if (!manual) return std::unexpected(manual.error());
  // The manual folder and each day held while it is listed: a day that is a link is
  // no folder here, and nothing is listed through one.
  auto held = OwnedFolder::hold(fs, *manual);
  if (!held && platform::is_not_found(held.error())) return {};
  if (!held) return engine_fail(engine_error_from_io(held.error()));
  auto days = held->list();
  if (!days) return engine_fail(engine_error_from_io(days.error()));
  std::uint64_t visited = 0;
  for (const auto& day : *days) {
    // Days and the entries inside them draw on one count. A single day takes 1 and leaves room for
    // 16383 entries; the next one fails the walk.
    if (++visited > kMostVisitedEntries)
      return engine_fail("library_limit", "自有录音目录达到扫描上限，不扫描其他磁盘");
    if (!day.is_directory || !is_day_folder_name(day.name)) continue;
    auto day_path = join_safe_entry(fs, *manual, day.name);
    if (!day_path) return std::unexpected(day_path.error());
    auto day_folder = held->child(day.name);
    if (!day_folder) continue;  // gone since the listing
    auto recordings_of_day = day_folder->list();
    if (!recordings_of_day) return engine_fail(engine_error_from_io(recordings_of_day.error()));
    for (const auto& folder : *recordings_of_day) {
      if (visited > kMostVisitedEntries - 1)
        return engine_fail("library_limit", "自有录音目录达到扫描上限");
      if (auto id = parse_uuid(folder.name))
        if (auto done = visit(*day_path, folder.name, *id); !done) return done;
      ++visited;
    }
  }
  return {};
}

// The checks go from form to values to identity. The last one refuses a folder copied under
// another UUID, which would otherwise appear as a second recording.
EngineResult<RecordingMetadata> read_recording_metadata(platform::FileSystem& files,
                                                        const std::string& folder, const Uuid& id) {
  auto path = join_safe_entry(files, folder, "metadata.json");
  if (!path) return std::unexpected(path.error());
  auto bytes = read_document_bounded(files, path->text());
  if (!bytes) return std::unexpected(bytes.error());
  auto metadata = decode_recording_metadata(*bytes);
  if (!metadata) return metadata;
  if (auto checked = check_recording_metadata(*metadata); !checked)
    return std::unexpected(checked.error());
  if (metadata->id != id) return engine_fail("identity_mismatch", "录音目录与 metadata UUID 不同");
  return metadata;
}

EngineResult<RecordingWavHead> read_recording_wav_head(platform::FileSystem& files, const std::string& media) {
  auto handle = open_owned_for_reading(files, media);
  if (!handle) return engine_fail("invalid_recording_wav", handle.error().message);
  auto head = read_recording_wav_head(files, *handle);
  (void)files.close(*handle);
  return head;
}

// Reads from the handle's current position and leaves it open and moved on, so it needs a freshly
// opened file, and the caller closes it.
EngineResult<RecordingWavHead> read_recording_wav_head(platform::FileSystem& files, platform::FileHandle file) {
  std::string header(kWavHeaderBytes, '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked, hence the loop. End of file and a read failure both
  // end it, and parse_wav_header then judges the shorter header.
  while (filled < header.size()) {
    auto n = files.read(file, std::span<char>(header.data() + filled, header.size() - filled));
    if (!n || *n == 0) break;
    filled += *n;
  }
  // A failed size query is carried in the result instead of being returned, so a wrong header is
  // reported first.
  auto size = files.handle_metadata(file);
  header.resize(filled);
  const auto fields = parse_wav_header(header);
  if (!fields) return engine_fail("invalid_recording_wav", "不是本工具写出的 32 位浮点 WAV 文件头");
  return RecordingWavHead{*fields, std::move(size)};
}

// True when there is at least one whole frame, false for a consistent but empty recording; a
// disagreement is an error.
EngineResult<bool> check_recording_wav(platform::FileSystem& files, const std::string& media,
                                       const RecordingMetadata& m) {
  auto head = read_recording_wav_head(files, media);
  if (!head) return std::unexpected(head.error());
  const std::optional<WavHeaderFields> fields = head->fields;
  const auto& size = head->size;
  const std::uint64_t frame_bytes = fields->format.frame_bytes();
  // The remainder is tested too because the division rounds down: with 8-byte frames and 48000 of
  // them, 384000 data bytes match, while 384004 also divide to 48000 but end in half a frame.
  if (fields->format.channels != m.channels || fields->format.sample_rate != m.sample_rate ||
      fields->data_bytes / frame_bytes != m.frames || fields->data_bytes % frame_bytes != 0)
    return engine_fail("recording_wav_mismatch", "WAV 格式/帧数与录音元数据不一致，不标记完成");
  if (!size) return engine_fail(engine_error_from_io(size.error()));
  // The header only claims a length, so it is held against the real file size. By now frame_bytes
  // * m.frames equals data_bytes; extra bytes after the data are allowed.
  if (kWavHeaderBytes + frame_bytes * m.frames > size->size)
    return engine_fail("recording_wav_truncated", "WAV 数据实际长度不足，不标记完成或授权试听");
  return fields->data_bytes >= frame_bytes;
}

// Success means unchanged, despite the name. The size comes from the followed target and the link
// test from the entry itself. Only kind and size are compared; the digest is not computed again.
EngineResult<void> source_file_changed(platform::FileSystem& files, const std::string& path,
                                       std::uint64_t expected_bytes) {
  auto followed = files.metadata(path);
  if (!followed) return engine_fail(engine_error_from_io(followed.error()));
  auto own = files.link_metadata(path);
  if (!own) return engine_fail(engine_error_from_io(own.error()));
  if (followed->is_directory || own->is_symlink || followed->size != expected_bytes)
    return engine_fail("external_change", "原件大小改变或不再是普通文件");
  return {};
}

EngineResult<LibraryScan> scan_recordings_library(LibraryServices services,
                                                  const std::string& engine_data_folder,
                                                  const std::vector<std::string>& roots) {
  if (roots.size() > kMostRoots) return engine_fail("library_limit", "录音位置超过受控目录上限");
  auto data_folder = check_safe_path(services.files, engine_data_folder);
  if (!data_folder) return std::unexpected(data_folder.error());
  ScanBuilder scan;
  if (auto imports = scan_imports(services, *data_folder, scan); !imports)
    return std::unexpected(imports.error());
  // One root that fails ends the whole scan, so a caller does not take a partial list for the full
  // library. A root without a manual folder is not a failure.
  for (const auto& root : roots)
    if (auto walked = scan_root(services, root, scan); !walked)
      return std::unexpected(walked.error());
  return scan.finish();
}

EngineResult<LibraryPage> list_library_page(LibraryServices services,
                                            const std::string& engine_data_folder,
                                            const std::vector<std::string>& roots,
                                            std::uint64_t offset, std::uint64_t limit) {
  if (roots.size() > kMostRoots)
    return engine_fail("library_limit", "录音位置超过 16 个受控目录上限");
  // Bounding both numbers also keeps offset + limit from wrapping further down.
  if (offset > kMostItems || limit == 0 || limit > 100)
    return engine_fail("invalid_page", "每页 1\u2013100 条，offset 不能超过库上限");
  auto scan = scan_recordings_library(services, engine_data_folder, roots);
  if (!scan) return std::unexpected(scan.error());
  LibraryPage page;
  page.total = scan->entries.size();
  // With 250 entries, offset 200 and limit 100, the end is cut to 250, 50 entries are moved out
  // and next_offset is not set; offset 100 gives 100 entries and next_offset 200. An offset at or
  // past the total gives an empty page, not an error.
  if (offset < page.total) {
    const auto first = scan->entries.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto last =
        scan->entries.begin() + static_cast<std::ptrdiff_t>(std::min(page.total, offset + limit));
    page.entries.assign(std::make_move_iterator(first), std::make_move_iterator(last));
  }
  if (offset + limit < page.total) page.next_offset = offset + limit;
  // Taken before the list is cut, or the truncated flag could not become true.
  page.issue_count = scan->issues.size();
  page.issues_truncated = page.issue_count > kMostIssuesShown;
  scan->issues.resize(std::min(scan->issues.size(), kMostIssuesShown));
  page.issues = std::move(scan->issues);
  return page;
}

// An unknown id and an unplayable entry give the same error. The scan keeps one entry per id, so
// the first match is the only one.
EngineResult<LibraryEntry> resolve_recording(LibraryServices services,
                                             const std::string& engine_data_folder,
                                             const std::vector<std::string>& roots,
                                             const Uuid& id) {
  auto scan = scan_recordings_library(services, engine_data_folder, roots);
  if (!scan) return std::unexpected(scan.error());
  for (auto& entry : scan->entries)
    if (entry.id == id && entry.playable) return std::move(entry);
  return engine_fail("source_unavailable", "所选录音不存在、未封口或原件不可读");
}

EngineResult<std::string> recordings_dir(platform::FileSystem& files, const std::string& root) {
  auto path = join_safe_entry(files, root, "recordings");
  if (!path) return std::unexpected(path.error());
  if (auto made = create_folder_chain(files, *path); !made)
    return std::unexpected(made.error());
  // Checked again because the first check passes over levels that do not exist yet; once they are
  // created, a link standing in for one of them can be seen.
  auto checked = check_safe_path(files, path->text());
  if (!checked) return std::unexpected(checked.error());
  return checked->text();
}

EngineResult<void> open_recordings_folder(platform::FileSystem& files, platform::ShellIcons& shell,
                                          const std::string& root) {
  auto folder = recordings_dir(files, root);
  if (!folder) return std::unexpected(folder.error());
  const std::int64_t answer = shell.open_folder(*folder);
  // Values up to 32 are failures, as in the ShellExecute convention.
  if (answer <= 32)
    return engine_fail("folder_open_failed",
                       "资源管理器拒绝打开工具目录：" + std::to_string(answer));
  return {};
}

json::Value library_entry_json(const LibraryEntry& entry) { return json::encode(entry); }

json::Value library_page_json(const LibraryPage& page) {
  json::Value entries = json::Value::array();
  for (const auto& entry : page.entries) entries.push_back(library_entry_json(entry));
  json::Value issues = json::Value::array();
  // Absent optionals are written as null, so the keys are present for each issue. "deletable" is
  // derived: it is true exactly when "created_unix_ms" is not null.
  for (const auto& issue : page.issues)
    issues.push_back(json::Value::object(
        {{"owned_entry_path", issue.owned_entry_path},
         {"error", engine_error_json(issue.error)},
         {"recording_id", issue.recording_id ? json::Value(uuid_text(*issue.recording_id)) : json::Value()},
         {"deletable", issue.delete_created_unix_ms.has_value()},
         {"created_unix_ms", issue.delete_created_unix_ms ? json::Value(*issue.delete_created_unix_ms) : json::Value()}}));
  return json::Value::object(
      {{"entries", std::move(entries)},
       {"total", page.total},
       {"next_offset", page.next_offset ? json::Value(*page.next_offset) : json::Value()},
       {"issues", std::move(issues)},
       {"issue_count", page.issue_count},
       {"issues_truncated", page.issues_truncated},
       {"bounded_scan", page.bounded_scan}});
}

}  // namespace kova::audio
