#include "recording/recording_location.h"

#include <functional>
#include <limits>

#include "core/text.h"
#include "core/unicode_lower.h"
#include "documents/document_io.h"
#include "engine/checked_path.h"
#include "engine/engine_json.h"
#include "engine/lock_file.h"
#include "engine/open_file.h"
#include "engine/owned_paths.h"
#include "engine/owned_sweep.h"
#include "json/json.h"
#include "recording/recording_location_records.h"
#include "platform/held_folders.h"
#include "platform/paths.h"
#include "platform/picked_file.h"
#include "platform/win_path.h"
#include "storage/presence.h"
#include "storage/temporary_sweep.h"
#include "storage/uuid.h"

namespace kova::json {

template <>
struct Record<audio::RecordingStorageConfig> {
  static auto layout() {
    using C = audio::RecordingStorageConfig;
    return strict_record<C>("Config", field("schema_version", &C::schema_version), field("revision", &C::revision),
                            field("location", &C::location), field("known_roots", &C::known_roots));
  }
};

}  // namespace kova::json

namespace kova::audio {
namespace {

constexpr std::size_t kMostKnownRoots = 14;
constexpr std::string_view kDocument = "recording-storage.json";
constexpr std::string_view kBackup = "recording-storage.json.previous";
constexpr std::string_view kLockFile = ".recording-storage-lock";
constexpr std::string_view kProbeText = "Brumel recording storage check";
// Beside the document while a change runs: names the new root, which the document
// learns only once the change is done.
constexpr std::string_view kChangeNotePrefix = ".recording-copy-";
// How deep below a root's recordings folder a crash's temporaries are looked for: its
// manual folder, their days, their recordings.
constexpr int kSweptLevels = 4;

bool is_readback_failure(const EngineError& error) {
  return error.code == "readback_failed" || error.code == "readback_mismatch";
}

std::string joined(const std::string& base, std::string_view name) { return platform::win_path::join(base, name); }

void append_unless_known(std::vector<std::string>& list, const std::string& root) {
  for (const auto& known : list)
    if (same_storage_root(known, root)) return;
  list.push_back(root);
}

EngineResult<void> create_checked_folder(platform::FileSystem& files, const std::string& folder) {
  auto safe = check_safe_path(files, folder);
  if (!safe) return std::unexpected(safe.error());
  return create_folder_chain(files, *safe);
}

constexpr platform::FileRights kProbeSharing{.read = true, .write = true, .remove = true};

// A probe just created (or the failure to create it): written, flushed, closed, then
// removed by `remove`.
platform::SysResult<void> probe_life(platform::FileSystem& files, platform::SysResult<platform::FileHandle> handle,
                                     const std::function<platform::SysResult<void>()>& remove) {
  if (!handle) return std::unexpected(handle.error());
  OpenFile file(files, *handle);
  if (auto written = write_all(files, file.handle(), kProbeText); !written) return written;
  if (auto flushed = files.flush(file.handle()); !flushed) return flushed;
  if (auto closed = file.close(); !closed) return closed;
  return remove();
}

EngineError unwritable(const std::string& recordings, const platform::SysError& error) {
  return EngineError{"录音目录不可写：" + recordings + "；请在音频设置中选择其他位置。" +
                         engine_error_detail(engine_error_from_io(error)),
                     "recording_storage_unwritable"};
}

// The probe's name, after this process: a probe a crash cut short goes with the
// start-up sweep.
std::string probe_name(CopyServices services) {
  return storage::temporary_file_name("write-check", storage::current_writer_identity(services.processes),
                                      storage::new_uuid_v4(services.random));
}

// A held folder's refusal in the engine's terms: a link on the way as the path rule
// names one, anything else as the system's error.
EngineError held_failure(const Error& error) {
  if (error.message == platform::kPickedPathLinked) return EngineError{error.message, "reparse_point"};
  return EngineError{error.message, "io_error"};
}

// The folder `name` of the held folder, made when missing (one already there is no
// failure, whatever the refusal), held as the new last level.
EngineResult<void> enter_made_folder(platform::FileSystem& files, platform::HeldFolders& held, const std::string& name) {
  auto made = files.create_directory_at(held.folder(), name);
  if (!made && made.error().code != platform::win32::kAlreadyExists) {
    auto there = files.attributes_at(held.folder(), name);
    if (!there || !there->is_directory()) return engine_fail(engine_error_from_io(made.error()));
  }
  if (auto entered = held.enter(name); !entered) return std::unexpected(held_failure(entered.error()));
  return {};
}

// The probe file's life in the held folder: created new, written, flushed, closed and
// removed, each step named in that folder.
platform::SysResult<void> write_probe_at(platform::FileSystem& files, platform::FileHandle folder,
                                         const std::string& name) {
  return probe_life(files,
                    files.open_file_at(folder, name, platform::FileRights{.write = true}, kProbeSharing,
                                       platform::Disposition::create_new),
                    [&] { return files.delete_at(folder, name); });
}

// A root the user picked: every level from the drive down to its parent is held, the
// root is made in that parent when it has gone missing (never a folder above it), and
// the root, its recordings folder and the write probe are each made in the folder held
// above them. Whatever another program renames or links meanwhile, nothing is made
// anywhere else.
EngineResult<void> check_picked_root_writable(CopyServices services, const std::string& root) {
  platform::FileSystem& fs = services.files;
  if (auto safe = check_safe_path(fs, root); !safe) return std::unexpected(safe.error());
  const auto parent = platform::paths::parent(root);
  const auto name = platform::paths::file_name(root);
  auto held = platform::HeldFolders::hold(fs, parent && name ? *parent : root);
  if (!held) return std::unexpected(held_failure(held.error()));
  if (parent && name)
    if (auto made = enter_made_folder(fs, *held, *name); !made) return made;
  if (auto made = enter_made_folder(fs, *held, "recordings"); !made) return made;
  const std::string probe = probe_name(services);
  if (auto written = write_probe_at(fs, held->folder(), probe); !written) {
    (void)fs.delete_at(held->folder(), probe);
    return std::unexpected(unwritable(joined(root, "recordings"), written.error()));
  }
  return {};
}

// The write probe of the root `location` names.
EngineResult<void> check_location_writable(CopyServices services, const RecordingLocation& location,
                                           const std::string& root) {
  if (std::holds_alternative<CustomLocation>(location)) return check_picked_root_writable(services, root);
  return check_root_writable(services, root);
}

EngineResult<std::optional<std::string>> read_document_if_there(platform::FileSystem& files, const CheckedPath& path) {
  auto there = entry_exists(files, path.text());
  if (!there) return std::unexpected(there.error());
  if (!*there) return std::optional<std::string>();
  auto bytes = read_document_bounded(files, path.text());
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

std::string normalize_storage_path(std::string_view path) {
  std::string text = text::sanitize_utf8(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  std::string_view rest = text;
  while (rest.starts_with("\\\\?\\")) rest.remove_prefix(4);
  while (rest.ends_with('\\')) rest.remove_suffix(1);
  return text::unicode_lower(rest);
}

bool same_storage_root(std::string_view a, std::string_view b) {
  return normalize_storage_path(a) == normalize_storage_path(b);
}

bool storage_root_nested(std::string_view inner, std::string_view outer) {
  const std::string prefix = normalize_storage_path(outer) + "\\";
  return normalize_storage_path(inner).starts_with(prefix);
}

json::Value recording_location_json(const RecordingLocation& location) { return json::encode(location); }

EngineResult<RecordingLocation> recording_location_from_json(const json::Value& value) {
  return decode_engine_record<RecordingLocation>(value);
}

std::string serialize_recording_storage_config(const RecordingStorageConfig& config) {
  return json::write_pretty(json::encode(config));
}

EngineResult<RecordingStorageConfig> parse_recording_storage_config(std::string_view text) {
  return decode_engine_document<RecordingStorageConfig>(text);
}

std::string storage_location_path(const RecordingStorage& storage) {
  if (const auto* custom = std::get_if<CustomLocation>(&storage.config.location)) return custom->root;
  return storage.default_root;
}

std::vector<std::string> library_roots(const RecordingStorage& storage) {
  std::vector<std::string> roots;
  append_unless_known(roots, storage_location_path(storage));
  for (const auto& root : storage.config.known_roots) append_unless_known(roots, root);
  append_unless_known(roots, storage.config_dir);
  return roots;
}

namespace {

// Notes `new_root` in the configuration folder under this process's name before the
// change writes anything into that root: the document learns a new root only at the
// change's end, so a start after a crash in the root's write probe or in the copy
// finds the root here and sweeps what the crash left there. The note goes on every way
// out of the change, after the document. A process without a name of its own writes
// no note: its probe and staging folders carry no writer either.
class ChangeNote {
 public:
  explicit ChangeNote(platform::FileSystem& files) : files_(files) {}
  ChangeNote(const ChangeNote&) = delete;
  ChangeNote& operator=(const ChangeNote&) = delete;
  ~ChangeNote() {
    if (path_) (void)delete_owned_path(files_, *path_);
  }

  EngineResult<void> write(CopyServices services, const std::string& config_dir, const std::string& new_root) {
    const auto writer = storage::current_writer_identity(services.processes);
    if (!writer) return {};
    auto note = join_safe_entry(services.files, config_dir,
                                storage::tagged_prefix(kChangeNotePrefix, writer) + storage::new_uuid_v4(services.random));
    if (!note) return std::unexpected(note.error());
    if (auto written = write_document_atomic(services.files, services.random, services.processes, note->text(), new_root);
        !written)
      return std::unexpected(written.error());
    path_ = std::move(*note);
    return {};
  }

 private:
  platform::FileSystem& files_;
  std::optional<CheckedPath> path_;
};

// What an ended change left in the root its note names: the write probe in the
// recordings folder, the staging folders of its copy.
EngineResult<void> sweep_noted_root(CopyServices services, const std::string& root) {
  if (!check_safe_path(services.files, root)) return {};
  auto recordings = join_safe_entry(services.files, root, "recordings");
  if (!recordings) return {};
  if (auto probes = remove_ended_temporaries(services.files, services.processes, *recordings, kSweptLevels); !probes)
    return probes;
  return remove_ended_copies_staging(services, root);
}

}  // namespace

EngineResult<void> remove_interrupted_storage_changes(CopyServices services, const std::string& config_dir) {
  auto config = check_safe_path(services.files, config_dir);
  if (!config) return std::unexpected(config.error());
  auto entries = list_owned_folder(services.files, *config);
  if (!entries && platform::is_not_found(entries.error())) return {};
  if (!entries) return engine_fail(engine_error_from_io(entries.error()));
  for (const auto& entry : *entries) {
    if (entry.is_directory || !storage::tagged_writer(entry.name, kChangeNotePrefix)) continue;
    auto note = join_safe_entry(services.files, config_dir, entry.name);
    if (!note) return std::unexpected(note.error());
    auto root = read_document_bounded(services.files, note->text());
    if (!root) return std::unexpected(root.error());
    // A note is written whole or not at all; anything else in its place names no root.
    // Only what ended writers left goes, so a running change's note costs nothing.
    if (auto swept = sweep_noted_root(services, *root); !swept) return swept;
  }
  const std::string_view prefixes[] = {kChangeNotePrefix};
  return remove_ended_entries(services.files, services.processes, *config, prefixes);
}

EngineResult<void> check_root_writable(CopyServices services, const std::string& root) {
  platform::FileSystem& fs = services.files;
  if (auto safe = check_safe_path(fs, root); !safe) return std::unexpected(safe.error());
  auto recordings = join_safe_entry(fs, root, "recordings");
  if (!recordings) return std::unexpected(recordings.error());
  // The root and its recordings folder are made and held level by level, and the probe
  // lives and goes in the folder held: nothing lands anywhere else.
  auto held = OwnedFolder::make(fs, *recordings);
  if (!held) return engine_fail(engine_error_from_io(held.error()));
  const std::string probe = probe_name(services);
  if (auto written = write_probe_at(fs, held->handle(), probe); !written) {
    (void)held->remove(probe);
    return std::unexpected(unwritable(recordings->text(), written.error()));
  }
  return {};
}

EngineResult<RecordingStorage> load_recording_storage_config(platform::FileSystem& files, std::string config_dir,
                                                             const std::string& installation_dir) {
  if (auto safe = check_safe_path(files, config_dir); !safe) return std::unexpected(safe.error());
  if (auto safe = check_safe_path(files, installation_dir); !safe) return std::unexpected(safe.error());
  RecordingStorage storage;
  storage.default_root = joined(joined(installation_dir, "data"), "audio-positioning");
  auto document = join_safe_entry(files, config_dir, kDocument);
  if (!document) return std::unexpected(document.error());
  auto bytes = read_document_if_there(files, *document);
  if (!bytes) return std::unexpected(bytes.error());
  if (*bytes) {
    auto config = parse_recording_storage_config(**bytes);
    if (!config) return std::unexpected(config.error());
    if (config->schema_version != 1 || config->known_roots.size() > kMostKnownRoots)
      return engine_fail("invalid_storage_config", "录音位置配置版本或目录数量不正确");
    storage.config = std::move(*config);
    storage.disk_snapshot = std::move(**bytes);
  }
  for (const auto& root : storage.config.known_roots)
    if (auto safe = check_safe_path(files, root); !safe) return std::unexpected(safe.error());
  if (const auto* custom = std::get_if<CustomLocation>(&storage.config.location))
    if (auto safe = check_safe_path(files, custom->root); !safe) return std::unexpected(safe.error());
  storage.config_dir = std::move(config_dir);
  return storage;
}

EngineResult<std::string> current_recording_root(CopyServices services, const RecordingStorage& storage) {
  std::string root = storage_location_path(storage);
  if (auto writable = check_location_writable(services, storage.config.location, root); !writable)
    return std::unexpected(writable.error());
  return root;
}

RecordingStorageInfo describe_recording_storage(CopyServices services, const RecordingStorage& storage) {
  RecordingStorageInfo info;
  info.root = storage_location_path(storage);
  if (auto writable = check_location_writable(services, storage.config.location, info.root); !writable)
    info.writable_error = engine_error_detail(writable.error());
  info.recordings = joined(info.root, "recordings");
  for (auto& root : library_roots(storage))
    if (!same_storage_root(root, info.root)) info.previous_roots.push_back(std::move(root));
  info.default_root = storage.default_root;
  info.location = storage.config.location;
  info.revision = storage.config.revision;
  return info;
}

EngineResult<StorageSetResult> set_recording_storage(CopyServices services, RecordingStorage& storage,
                                                     RecordingLocation location, std::uint64_t expected_revision,
                                                     bool copy_existing, const CopyCancelled& cancelled) {
  platform::FileSystem& fs = services.files;
  if (storage.write_blocked)
    return engine_fail("storage_write_blocked", "位置配置回读失败，重启并检查配置前禁止继续写入");
  if (expected_revision != storage.config.revision)
    return engine_fail("revision_conflict", "录音位置已变化，请刷新后重试");
  const auto* custom = std::get_if<CustomLocation>(&location);
  const std::string new_root = custom ? custom->root : storage.default_root;
  auto document = join_safe_entry(fs, storage.config_dir, kDocument);
  if (!document) return std::unexpected(document.error());
  if (auto made = create_checked_folder(fs, storage.config_dir); !made) return std::unexpected(made.error());
  auto lock_path = join_safe_entry(fs, storage.config_dir, kLockFile);
  if (!lock_path) return std::unexpected(lock_path.error());
  auto lock = take_lock_file(fs, *lock_path, "storage_busy");
  if (!lock) return std::unexpected(lock.error());

  auto on_disk = read_document_if_there(fs, *document);
  if (!on_disk) return std::unexpected(on_disk.error());
  if (*on_disk != storage.disk_snapshot)
    return engine_fail("external_change", "录音位置配置被外部修改，不覆盖");
  // Declared after the lock: the note goes while the lock is still held.
  ChangeNote note(fs);
  if (auto noted = note.write(services, storage.config_dir, new_root); !noted) return std::unexpected(noted.error());
  if (auto writable = check_location_writable(services, location, new_root); !writable)
    return std::unexpected(writable.error());
  const std::vector<std::string> roots = library_roots(storage);
  for (const auto& root : roots) {
    if (same_storage_root(root, new_root)) continue;
    if (storage_root_nested(new_root, root) || storage_root_nested(root, new_root))
      return engine_fail("nested_storage", "新旧录音位置不能互相嵌套，请选择独立目录");
  }
  std::vector<std::string> known = storage.config.known_roots;
  append_unless_known(known, storage_location_path(storage));
  append_unless_known(known, new_root);
  if (known.size() > kMostKnownRoots)
    return engine_fail("storage_location_limit", "已保存 14 个位置；不会遗忘仍有录音的旧目录");
  MigrationReport copied;
  if (copy_existing) {
    auto report = migrate_recordings(services, roots, new_root, cancelled);
    if (!report) return std::unexpected(report.error());
    copied = *report;
  }
  if (storage.config.revision == std::numeric_limits<std::uint64_t>::max())
    return engine_fail("revision_limit", "位置版本超过上限");
  RecordingStorageConfig next{1, storage.config.revision + 1, std::move(location), std::move(known)};
  std::string bytes = serialize_recording_storage_config(next);
  if (storage.disk_snapshot) {
    auto backup = join_safe_entry(fs, storage.config_dir, kBackup);
    if (!backup) return std::unexpected(backup.error());
    if (auto saved = write_document_atomic(fs, services.random, services.processes, backup->text(), *storage.disk_snapshot); !saved)
      return std::unexpected(saved.error());
  }
  if (auto written = write_document_atomic(fs, services.random, services.processes, document->text(), bytes); !written) {
    if (is_readback_failure(written.error())) storage.write_blocked = true;
    return std::unexpected(written.error());
  }
  storage.config = std::move(next);
  storage.disk_snapshot = std::move(bytes);
  return StorageSetResult{describe_recording_storage(services, storage), copied};
}

json::Value recording_storage_info_json(const RecordingStorageInfo& info) {
  json::Value previous = json::Value::array();
  for (const auto& root : info.previous_roots) previous.push_back(root);
  return json::Value::object({{"root", info.root},
                              {"recordings", info.recordings},
                              {"default_root", info.default_root},
                              {"location", recording_location_json(info.location)},
                              {"revision", info.revision},
                              {"previous_roots", std::move(previous)},
                              {"writable_error", info.writable_error ? json::Value(*info.writable_error) : json::Value()}});
}

json::Value storage_set_result_json(const StorageSetResult& result) {
  return json::Value::object(
      {{"info", recording_storage_info_json(result.info)}, {"copied", migration_report_json(result.copied)}});
}

}  // namespace kova::audio
