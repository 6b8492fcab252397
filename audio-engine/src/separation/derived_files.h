#pragma once
// Where a file computed from a recording lives, <base>\derived\<key>\<name> (one key
// folder per source version; the remix keys it by the source's SHA-256), and how it
// replaces its predecessor: written whole as x.wav.partial, then committed over x.wav
// with a backup x.wav.previous that exists only while the commit runs, so a player
// holding the old file, a crash or a full disk never leaves half a file under the
// final name.
#include <span>
#include <string>
#include <string_view>

#include "engine/checked_path.h"

namespace kova::audio {

// The checked path of the file; the key folder is created on the way.
EngineResult<CheckedPath> derived_file_path(platform::FileSystem& files, const std::string& base,
                                            std::string_view key, std::string_view name);

// The target with its extension ("wav") replaced by `extension`: "wav.partial" for
// the file written first, "wav.previous" for a commit's backup.
EngineResult<CheckedPath> derived_companion_path(platform::FileSystem& files, const CheckedPath& target,
                                                 std::string_view extension);

// Commits each temporary file over the target at the same position, as one
// transaction: on success every target holds its temporary's content and no
// temporary or backup is left; after any failure every target holds its previous
// content again (or is absent if it had none). A backup left by a crashed commit is
// put back only where its target is missing (otherwise the target is newer and the
// backup goes) and the commit refuses; the next one succeeds.
EngineResult<void> write_derived_stems(platform::FileSystem& files, std::span<const CheckedPath> temporaries,
                                       std::span<const CheckedPath> targets);

// A temporary file that is deleted when the writer's scope ends, whatever path leaves
// it (after a commit it is gone already, and the delete fails unseen).
class TemporaryFile {
 public:
  TemporaryFile(platform::FileSystem& files, CheckedPath path) : files_(files), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
  const CheckedPath& path() const { return path_; }

 private:
  platform::FileSystem& files_;
  CheckedPath path_;
};

}  // namespace kova::audio
