#pragma once
// The recordings library: everything that can be listened to, analysed or separated
// (the engine's own recordings below every controlled root, and the user's imports),
// rescanned and classified afresh on every request within fixed bounds. Nothing here
// writes, moves or deletes a recording; issues are reported, never repaired.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "documents/uuid_text.h"
#include "engine/engine_error.h"
#include "json/value.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/shell_icons.h"
#include "recording/recording_metadata.h"
#include "recording/wav.h"

namespace kova::audio {

struct LibraryEntry {
  Uuid id;
  std::string title;
  std::string source_path;
  std::string origin;
  std::string state;
  std::string capture_scope;
  std::uint32_t sample_rate = 0;
  std::uint64_t channels = 0;
  std::uint64_t frames = 0;
  std::uint64_t created_unix_ms = 0;
  std::optional<std::string> source_sha256;
  bool integrity_complete = false;
  bool playable = false;
  std::optional<std::string> diagnostic;
  bool operator==(const LibraryEntry&) const = default;
};

struct LibraryIssue {
  std::string owned_entry_path;
  EngineError error;
  // The folder's id, for a recording folder.
  std::optional<Uuid> recording_id;
  // Set when the recording delete takes the folder away (what a crash left while it
  // was made or deleted): the created time to ask the delete with.
  std::optional<std::uint64_t> delete_created_unix_ms;
};

struct LibraryScan {
  std::vector<LibraryEntry> entries;
  std::vector<LibraryIssue> issues;
};

struct LibraryPage {
  std::vector<LibraryEntry> entries;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> next_offset;
  std::vector<LibraryIssue> issues;
  std::uint64_t issue_count = 0;
  bool issues_truncated = false;
  bool bounded_scan = true;
};

// A scan holds at most this many items (entries plus issues); one more fails it, and
// with it every listing, with "library_limit" and this text.
inline constexpr std::size_t kMostLibraryItems = 4'096;
inline constexpr const char* kLibraryItemsLimitText = "录音/导入库超过 4096 条首阶段上限";

struct LibraryServices {
  platform::FileSystem& files;
  platform::Directories& directories;
};

class CheckedPath;

// One recording folder as the library classifies it: its entry, or why it is none.
using LibraryItem = std::variant<LibraryEntry, EngineError>;
LibraryItem inspect_recording_dir(platform::FileSystem& files, const CheckedPath& folder, const Uuid& id);

// The controlled walk of <root>\recordings\manual: every entry named by a UUID inside a
// real "utc-day-<digits>" folder, within the walk's 16384-entry bound (nothing when the
// manual folder is missing). The visitor's first failure ends the walk.
using RecordingFolderVisitor =
    std::function<EngineResult<void>(const CheckedPath& day, const std::string& name, const Uuid& id)>;
EngineResult<void> walk_recording_folders(LibraryServices services, const std::string& root,
                                          const RecordingFolderVisitor& visit);

EngineResult<LibraryScan> scan_recordings_library(LibraryServices services,
                                                  const std::string& engine_data_folder,
                                                  const std::vector<std::string>& roots);
EngineResult<LibraryPage> list_library_page(LibraryServices services,
                                            const std::string& engine_data_folder,
                                            const std::vector<std::string>& roots,
                                            std::uint64_t offset, std::uint64_t limit);
// The first playable entry with `id`: its media file and format.
EngineResult<LibraryEntry> resolve_recording(LibraryServices services,
                                             const std::string& engine_data_folder,
                                             const std::vector<std::string>& roots, const Uuid& id);
// The folder's metadata, consistent and naming `id`.
EngineResult<RecordingMetadata> read_recording_metadata(platform::FileSystem& files,
                                                        const std::string& folder, const Uuid& id);
// Whether a sealed WAV file agrees with its metadata and holds at least one frame.
// The header of a recording's WAV file as this tool writes it, and the file's size as
// the open handle saw it (its failure kept for the caller to report in its turn).
struct RecordingWavHead {
  WavHeaderFields fields;
  platform::SysResult<platform::FileMetadata> size;
};
EngineResult<RecordingWavHead> read_recording_wav_head(platform::FileSystem& files, const std::string& media);
// The same through a handle the caller opened for reading at the file's start.
EngineResult<RecordingWavHead> read_recording_wav_head(platform::FileSystem& files, platform::FileHandle file);
EngineResult<bool> check_recording_wav(platform::FileSystem& files, const std::string& media,
                                       const RecordingMetadata& metadata);
// "external_change" unless the user's file is still a plain file of the recorded size.
EngineResult<void> source_file_changed(platform::FileSystem& files, const std::string& path,
                                       std::uint64_t expected_bytes);
std::string library_entry_error(const EngineError& error);
// Whether anything (a link included, not followed) is at `path`; a failed test is "io_error".
EngineResult<bool> entry_exists(platform::FileSystem& files, const std::string& path);

// <root>\recordings, made when missing.
EngineResult<std::string> recordings_dir(platform::FileSystem& files, const std::string& root);
// Shows <root>\recordings in the file manager.
EngineResult<void> open_recordings_folder(platform::FileSystem& files, platform::ShellIcons& shell,
                                          const std::string& root);

json::Value library_entry_json(const LibraryEntry& entry);
json::Value library_page_json(const LibraryPage& page);

}  // namespace kova::audio
