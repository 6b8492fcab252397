#pragma once
// The free-space check before anything large is written: the volume that holds the
// path (or its nearest existing folder) must have the caller's required bytes free
// for the calling user. The callers compute their own budgets.
#include <cstdint>
#include <string>

#include "engine/engine_error.h"
#include "platform/files.h"

namespace kova::audio {

EngineResult<void> check_disk_budget(platform::FileSystem& files, std::string path, std::uint64_t required_bytes);

}  // namespace kova::audio
