#pragma once
// Copies of the engine's own recordings between recording roots. What "the same
// recording" means is fixed by the manifest: the known files of a recording folder,
// in a fixed order, each with its size and SHA-256 digest. A copy never overwrites or
// deletes anything: it goes through a staging folder beside its final place, is
// compared with the source before and after the switch-over, and a staging folder
// left by a failed copy stays for the user to inspect, until the next copy into that
// root or the next start of the program removes it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_error.h"
#include "library/library.h"
#include "platform/processes.h"
#include "platform/random.h"

namespace kova::audio {

// The largest recording file the copy and the delete accept.
inline constexpr std::uint64_t kMostRecordingFileBytes = 2'147'483'648;

struct ManifestEntry {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const ManifestEntry&) const = default;
};
using RecordingManifest = std::vector<ManifestEntry>;

// "metadata.json", "source.wav", "recovered.wav", "source.wav.partial",
// "metadata.json.previous": those of them that exist in the folder, hashed in 64 KiB
// blocks through a handle that shares everything.
EngineResult<RecordingManifest> snapshot_recording_files(platform::FileSystem& files, const std::string& folder);

// `from` into a new file `to` (never over an existing one), 64 KiB at a time, flushed.
EngineResult<void> copy_single_file(platform::FileSystem& files, const std::string& from, const std::string& to);

// Shared by every root of one migration.
struct CopyCounters {
  std::uint64_t copied = 0;
  std::uint64_t already_present = 0;
  std::uint64_t skipped_partial = 0;
};

struct CopyServices {
  platform::FileSystem& files;
  platform::Directories& directories;
  platform::Random& random;
  platform::Processes& processes;  // names the temporaries and probe files
};

// Asked before each recording is copied: true stops the copy there with
// "migration_cancelled" (what was copied before stays). Empty: never.
using CopyCancelled = std::function<bool()>;

// Every recording of `source_root` that is not partial, into the same day folder under
// `target_root`, named by the id's canonical text. The first failure stops the copy;
// what was copied before it stays.
EngineResult<void> copy_recordings_to_root(CopyServices services, const std::string& source_root,
                                           CopyCounters& counters, const std::string& target_root,
                                           const CopyCancelled& cancelled = {});
EngineError migration_cancelled_error();

// The start-up sweep's part: removes, in every day folder of `root`, each staging
// folder (with all it holds) whose copying process has ended. One a running copy
// fills stays; a process list that cannot be taken removes nothing.
EngineResult<void> remove_ended_copies_staging(CopyServices services, const std::string& root);

}  // namespace kova::audio
