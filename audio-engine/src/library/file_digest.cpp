/*
 * Hashes an open file from its current position to its end in blocks, counting bytes as it goes;
 * the handle is left open for the caller.
 */
#include "library/file_digest.h"

#include <vector>

#include "storage/sha256.h"

namespace kova::audio {

EngineResult<FileDigest> digest_open_file(platform::FileSystem& files, platform::FileHandle file,
                                          std::uint64_t limit, const EngineError& past_limit,
                                          std::string* kept) {
  std::vector<char> block(64 * 1024);
  storage::Sha256Stream digest;
  FileDigest out;
  for (;;) {
    auto n = files.read(file, block);
    if (!n) return engine_fail(engine_error_from_io(n.error()));
    if (*n == 0) break;
    out.bytes += *n;
    // Tested before the piece is hashed or kept: exactly `limit` bytes pass, one more fails.
    if (out.bytes > limit) return engine_fail(past_limit);
    const std::string_view piece(block.data(), *n);
    digest.update(piece);
    if (kept) kept->append(piece);
  }
  out.sha256 = digest.final_upper_hex();
  return out;
}

}  // namespace kova::audio
