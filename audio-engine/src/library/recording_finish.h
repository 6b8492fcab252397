#pragma once
// A recording whose process ended after its last checkpoint and before its final
// metadata: "metadata.json" is still the checkpoint's, beside "source.wav" (sealed
// and renamed) or "source.wav.partial" (valid up to the checkpoint). When the sound
// file agrees with the checkpoint on everything but where the recording ends, a
// partial file is sealed at the checkpoint's frames and takes its final name, and the
// metadata is finished, marked as recovered from a checkpoint. Runs at start, before
// any recording of its own; a partial file another handle writes is left alone.
#include <string>
#include <vector>

#include "engine/engine_error.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/random.h"

namespace kova::audio {

struct FinishServices {
  platform::FileSystem& files;
  platform::Directories& directories;
  platform::Random& random;
  platform::Processes& processes;
};

// Every such recording under the roots; the first failure is the answer, after every
// root was walked. A folder that does not fit is left as it is.
EngineResult<void> finish_sealed_recordings(FinishServices services, const std::vector<std::string>& roots);

}  // namespace kova::audio
