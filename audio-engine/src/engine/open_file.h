#pragma once
// An open file handle that is closed when its scope ends, whatever path leaves it.
#include "platform/closing_file.h"

namespace kova::audio {

using OpenFile = platform::ClosingFile;

}  // namespace kova::audio
