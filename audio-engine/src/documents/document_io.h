#pragma once
// Every small engine document goes to disk and back through these two operations:
// a read never takes more than 64 KiB into memory; a write goes to a fresh temporary
// sibling, is flushed, replaces the target in one write-through move and is read
// back and compared. The callers serialise and parse; this only moves bytes.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/checked_path.h"
#include "engine/owned_paths.h"
#include "platform/processes.h"
#include "platform/random.h"

namespace kova::audio {

// The largest document, inclusive.
inline constexpr std::size_t kDocumentSizeLimit = 65'536;

// The whole document at `path`: "document_size" past the limit, having read at most
// one byte more than it.
EngineResult<std::string> read_document_bounded(platform::FileSystem& files, std::string path);
// The same for the document `name` of a folder the caller holds.
EngineResult<std::string> read_document_in(platform::FileSystem& files, OwnedFolder& folder, std::string_view name);

// Replaces the document at `path` with `bytes` and proves it by read-back. The
// temporary sibling is named after the document and this process, so the start-up
// sweep removes it once this process has ended.
// "readback_failed" and "readback_mismatch" mean the target may already hold new
// bytes (the caller stops writing it); any other failure leaves the target as it was.
EngineResult<void> write_document_atomic(platform::FileSystem& files, platform::Random& random,
                                         platform::Processes& processes, std::string path, std::string_view bytes);

// Creates the folder and every missing one above it, each in the one held above it
// ("io_error" on failure, "reparse_point" for a level that leads elsewhere).
EngineResult<void> create_folder_chain(platform::FileSystem& files, const CheckedPath& folder);

// A failed read-back as "readback_failed".
EngineError readback_error(const EngineError& read_error);

}  // namespace kova::audio
