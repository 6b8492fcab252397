#pragma once
// Where a file computed from a recording lives: <base>\derived\<key>\<name>, one key
// folder per source version (the remix keys it by the source's SHA-256).
#include <string>
#include <string_view>

#include "engine/checked_path.h"

namespace kova::audio {

// The checked path of the file; the key folder is created on the way.
EngineResult<CheckedPath> derived_file_path(platform::FileSystem& files, const std::string& base,
                                            std::string_view key, std::string_view name);

}  // namespace kova::audio
