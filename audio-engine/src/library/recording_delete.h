#pragma once
// Deleting one of the engine's own recordings, in every copy under every controlled
// root, or not at all. Every copy is first proved to hold only the recording's own
// files, unchanged, unused and identical to the others; the handles opened for that
// proof stay open (shared for deletion only) until the files are deleted, so no other
// program can open, change or replace them in between. Imports are never searched.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_error.h"
#include "engine/open_file.h"
#include "json/value.h"
#include "library/library.h"

namespace kova::audio {

struct PlannedFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const PlannedFile&) const = default;
};

// One copy's plan: its folder and its files in deletion order, each held open.
struct DeleteCandidate {
  std::string folder;
  std::vector<PlannedFile> files;
  std::vector<std::unique_ptr<OpenFile>> handles;  // one per file, same order
  // What an interrupted delete left (the metadata alone, or nothing): it is finished
  // with the other copies and never compared with them.
  bool remnant = false;
};

struct DeleteLookup {
  Uuid id;
  std::uint64_t started_unix_ms = 0;
  std::vector<DeleteCandidate>& candidates;
};

// The pre-check of one copy folder found under `root`.
EngineResult<DeleteCandidate> precheck_recording_delete(LibraryServices services, const std::string& root,
                                                        const std::string& folder, const Uuid& id,
                                                        std::uint64_t started_unix_ms);
// Every copy of the id under `root`, appended once each; "recording_delete_conflict"
// when one differs from the first copy found.
EngineResult<void> find_recording_for_delete(LibraryServices services, const std::string& root,
                                             DeleteLookup lookup);

struct RecordingDeleteResult {
  Uuid id;
  std::uint64_t deleted_copies = 0;
  std::uint64_t deleted_bytes = 0;
  std::vector<std::string> source_paths;
};

// Whether the recording folder holds only what an interrupted delete leaves: its
// metadata files, or nothing at all. Delete removes the sound files first, and the
// writer makes the sound file before the metadata, so no live recording looks so.
EngineResult<bool> is_delete_remnant(LibraryServices services, const CheckedPath& folder);

// Removes a remnant folder (is_delete_remnant) with its metadata files.
EngineResult<void> remove_delete_remnant(LibraryServices services, const CheckedPath& folder);

// Finishes every interrupted delete under the roots: the remnant folders go with what
// they hold. The first failure is the answer, after every root was walked.
EngineResult<void> finish_interrupted_recording_deletes(LibraryServices services,
                                                        const std::vector<std::string>& roots);

EngineResult<RecordingDeleteResult> delete_tool_recording(LibraryServices services,
                                                          const std::vector<std::string>& roots, const Uuid& id,
                                                          std::uint64_t started_unix_ms, bool confirmed);
EngineError recording_delete_busy_error(const platform::SysError& open_failure);
json::Value recording_delete_result_json(const RecordingDeleteResult& result);

}  // namespace kova::audio
