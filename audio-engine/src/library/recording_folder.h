#pragma once
// The files a recording folder may hold, by name, and what a folder holds of them.
// The recorder makes the folder, then its sound file, then its metadata; a delete
// removes the sound files first and the metadata last. So a folder of only these
// names that lacks the metadata or every sound file is what a crash in one of them
// left: no recording the library can list, and one the delete can take away.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/checked_path.h"
#include "engine/engine_error.h"
#include "library/library.h"

namespace kova::audio {

// Every name a recording folder may hold: the sound files, then the metadata, the
// order a delete removes them in.
inline constexpr std::array<std::string_view, 5> kRecordingFileNames = {
    "source.wav", "source.wav.partial", "recovered.wav", "metadata.json.previous", "metadata.json"};

// A recording's day folder is "utc-day-" and its start divided by this.
inline constexpr std::uint64_t kRecordingDayMilliseconds = 86'400'000;

// "metadata.json" or "metadata.json.previous".
bool is_recording_metadata_name(std::string_view name);

struct RecordingFolderFiles {
  bool only_own = true;       // plain files of kRecordingFileNames and nothing else
  bool has_metadata = false;  // "metadata.json"
  bool has_sound = false;     // one of the sound files
};
EngineResult<RecordingFolderFiles> read_recording_folder_files(LibraryServices services, const CheckedPath& folder);

// Deletes the folder's files of kRecordingFileNames, then the folder itself (which
// fails when anything else is in it).
EngineResult<void> remove_recording_folder(LibraryServices services, const CheckedPath& folder);

// For a folder of the id `id` in the day folder `day` that the library lists no entry
// for: the created time the recording delete takes it away with (the metadata's start
// when a metadata is there, else the start of the folder's day), or nullopt when the
// delete would refuse it (other files, or a recording whose entry failed otherwise).
std::optional<std::uint64_t> recording_delete_offer(LibraryServices services, const CheckedPath& day,
                                                    const CheckedPath& folder, const Uuid& id);

}  // namespace kova::audio
