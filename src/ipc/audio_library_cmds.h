#pragma once
// The recording start and the recordings library: one recording at a time on its own
// thread, one bounded page of the library with its playable files opened to the page,
// and a read-only import of a file the user chose.
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "core/result.h"
#include "ipc/audio_recording_control.h"
#include "ipc/audio_records.h"
#include "ipc/audio_state.h"
#include "json/value.h"
#include "offline/source_file.h"
#include "platform/shell.h"

namespace kova::config {
struct PickedPlaces;
}

namespace kova::ipc {

// The source a start records: an automatic source becomes the endpoint mix of the
// endpoint it names.
Result<ResolvedRecordingSource> probe_recording_source(const RecordingSourceRequest& source);
// The start after its source probe, under the offline gate; answers the status.
Result<json::Value> start_recording(AudioState& state, const ResolvedRecordingSource& source, std::uint32_t seconds);

// The page, with each playable file that the desktop user may read granted to the page.
Result<json::Value> list_library(AudioState& state, platform::shell::AssetScope& scope,
                                 const LibraryPageRequest& request);
// {"entry", "evidence_scope", "summary"} of a new import of `source` into the library
// of `data_dir` and `roots`, refused at the library's bound.
Result<json::Value> import_file_blocking(AudioState& state, const std::string& data_dir,
                                         const std::vector<std::string>& roots, const audio::SourceFile& source);

// "audio_recording_start", "audio_library_list", "audio_import_file". Only a file the
// open dialog of `picked` returned in this run is imported.
std::vector<app::CommandSpec> audio_library_commands(const config::PickedPlaces& picked);

}  // namespace kova::ipc
