#pragma once
// Where the engine keeps its data: "<known folder>\Brumel\audio-positioning" under
// the user's roaming application data, and its twin under the local one. Nothing is
// created here; the local folder is resolved only to know that both are usable.
#include "engine/checked_path.h"
#include "platform/environment.h"

namespace kova::audio {

struct AudioDataRoots {
  CheckedPath roaming;
  CheckedPath local;
};

// The known folder with "Brumel" and "audio-positioning" appended, after the path
// rule accepted it; "user_directory_unavailable" when the folder cannot be had.
EngineResult<CheckedPath> engine_data_dir(platform::Environment& environment, platform::FileSystem& files,
                                          platform::KnownFolder folder_id);
// The roaming folder, then the local one: the first failure is the answer (no
// fallback from one to the other).
EngineResult<AudioDataRoots> resolve_audio_data_roots(platform::Environment& environment,
                                                      platform::FileSystem& files);

}  // namespace kova::audio
