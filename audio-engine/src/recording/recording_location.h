#pragma once
// Where the engine's own recordings go: the installation default
// (<install>\data\audio-positioning) or a folder the user picked, kept in "recording-storage.json" in
// the configuration folder. Every root that was ever current or chosen stays known
// (at most 14), so the library keeps finding old recordings after a change. A change
// is guarded by a revision, an exclusive lock file (".recording-storage-lock"), the
// exact bytes of the document last seen on disk, a write probe of the new root, the
// nesting rule and a latch that stops every further write once a read-back failed.
//
// Every operation runs under the caller's lock on the audio state's storage slot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/engine_error.h"
#include "json/value.h"
#include "library/recording_migration.h"

namespace kova::audio {

struct InstallationLocation {
  static constexpr std::string_view json_tag = "installation";
  bool operator==(const InstallationLocation&) const = default;
};
struct CustomLocation {
  static constexpr std::string_view json_tag = "custom";
  // Exactly as the user gave it: never normalised or resolved.
  std::string root;
  bool operator==(const CustomLocation&) const = default;
};
using RecordingLocation = std::variant<InstallationLocation, CustomLocation>;

// The content of "recording-storage.json".
struct RecordingStorageConfig {
  std::uint32_t schema_version = 1;
  std::uint64_t revision = 0;
  RecordingLocation location;
  std::vector<std::string> known_roots;
  bool operator==(const RecordingStorageConfig&) const = default;
};

struct RecordingStorage {
  std::string config_dir;
  std::string default_root;
  RecordingStorageConfig config;
  // The document's bytes as read at start-up or last written here; none when there
  // was no document and none has been written since.
  std::optional<std::string> disk_snapshot;
  bool write_blocked = false;
};

struct RecordingStorageInfo {
  std::string root;
  std::string recordings;
  std::string default_root;
  RecordingLocation location;
  std::uint64_t revision = 0;
  std::vector<std::string> previous_roots;
  std::optional<std::string> writable_error;
};

struct StorageSetResult {
  RecordingStorageInfo info;
  MigrationReport copied;
};

EngineResult<RecordingStorage> load_recording_storage_config(platform::FileSystem& files, std::string config_dir,
                                                             const std::string& installation_dir);
// A copy stopped by `cancelled` (asked between recordings) writes no document.
EngineResult<StorageSetResult> set_recording_storage(CopyServices services, RecordingStorage& storage,
                                                     RecordingLocation location, std::uint64_t expected_revision,
                                                     bool copy_existing, const CopyCancelled& cancelled = {});
// Never fails: a failed write probe is reported in writable_error.
RecordingStorageInfo describe_recording_storage(CopyServices services, const RecordingStorage& storage);
// The current root after a successful write probe (probed again on every call).
EngineResult<std::string> current_recording_root(CopyServices services, const RecordingStorage& storage);
// The current root, the known roots, then the configuration folder, each root once.
std::vector<std::string> library_roots(const RecordingStorage& storage);
std::string storage_location_path(const RecordingStorage& storage);

// The start-up sweep's part for the new roots of changes whose process ended: the
// document learns a new root only at the change's end, so the change notes it beside
// the document before it writes anything there. Sweeps, in every noted root, the write
// probes and copy staging folders of ended writers, then removes the notes of
// processes that have ended.
EngineResult<void> remove_interrupted_storage_changes(CopyServices services, const std::string& config_dir);

// Creates the root and its recordings folder, then writes, flushes and deletes a
// probe file there.
EngineResult<void> check_root_writable(CopyServices services, const std::string& root);

// "/" as "\", no "\\?\" prefix, no trailing "\", lower case.
std::string normalize_storage_path(std::string_view path);
bool same_storage_root(std::string_view a, std::string_view b);
// `inner` strictly inside `outer`.
bool storage_root_nested(std::string_view inner, std::string_view outer);

json::Value recording_location_json(const RecordingLocation& location);
EngineResult<RecordingLocation> recording_location_from_json(const json::Value& value);
std::string serialize_recording_storage_config(const RecordingStorageConfig& config);
EngineResult<RecordingStorageConfig> parse_recording_storage_config(std::string_view text);
json::Value recording_storage_info_json(const RecordingStorageInfo& info);
json::Value storage_set_result_json(const StorageSetResult& result);

}  // namespace kova::audio
