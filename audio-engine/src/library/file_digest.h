#pragma once
// A whole open file read through one 64 KiB buffer into a SHA-256 digest, with a bound
// on how much may be read: the copy's manifest and the delete's pre-check both prove
// a recording's content this way.
#include <cstdint>
#include <string>

#include "engine/engine_error.h"
#include "platform/files.h"

namespace kova::audio {

struct FileDigest {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// `past_limit` is the failure once more than `limit` bytes could be read; a read
// failure is "io_error". When `kept` is given, the bytes are kept there too.
EngineResult<FileDigest> digest_open_file(platform::FileSystem& files, platform::FileHandle file,
                                          std::uint64_t limit, const EngineError& past_limit,
                                          std::string* kept = nullptr);

}  // namespace kova::audio
