#pragma once
// An import the library still has room for. Every listing scans the whole library and
// fails once it holds more items than its bound, so an import that would pass the
// bound is refused before its document is written: the ids a delete needs stay
// readable.
#include <string>
#include <vector>

#include "library/imports.h"
#include "library/library.h"

namespace kova::audio {

// The scan of `roots` (and the imports of `engine_data_folder`) must succeed and hold
// fewer than kMostLibraryItems items; then `import_user_file`. "library_limit" with
// the scan's own text otherwise, and nothing is written.
EngineResult<ImportEntry> import_into_library(ImportServices services, platform::Directories& directories,
                                              const std::string& engine_data_folder,
                                              const std::vector<std::string>& roots, const std::string& chosen_path,
                                              const DecodedMediaSummary& summary);

}  // namespace kova::audio
