#pragma once
// A recording whose process ended between sealing its sound file and writing its
// final metadata: "source.wav" is whole, "metadata.json" still the last checkpoint's.
// When the two agree on everything but where the recording ends, the metadata is
// finished from the sealed file, marked as recovered from a checkpoint.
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
