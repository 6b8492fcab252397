#pragma once
// The audio stand-in's recording-storage steps (see audio_drive.h), on one storage
// state kept for the run (a second run is a restart):
//   "load_recording_storage_config" {config_dir, installation_dir}  the description
//   "set_recording_storage" {location, expected_revision, copy_existing?}
//       {"info", "copied"}
//   "describe_recording_storage"                    the description
//   "current_recording_root"                        the root
//   "library_roots"                                 [root, ...]
//   "migrate_recordings" {roots, target}            the migration report
//   "copy_recordings_to_root" {root, target}        {"copied", "already_present",
//       "skipped_partial"}
//   "delete_tool_recording" {roots, id, started_unix_ms, confirmed}  the delete result
//   "prepare_preview_file" {base, key, size}        the preview path
// The steps on the state fail the script until a load succeeded.
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/value.h"
#include "platform/platform.h"

namespace kova::audio {
struct RecordingStorage;
}

namespace kova::testing {

class StorageSteps {
 public:
  explicit StorageSteps(platform::Platform& platform);
  ~StorageSteps();
  StorageSteps(const StorageSteps&) = delete;
  StorageSteps& operator=(const StorageSteps&) = delete;

  // nullopt when `op` is no storage step.
  std::optional<Result<json::Value>> run(const std::string& op, const json::Value& step);

 private:
  Result<json::Value> run_on_state(const std::string& op, const json::Value& step);

  platform::Platform& platform_;
  std::unique_ptr<audio::RecordingStorage> storage_;
};

}  // namespace kova::testing
