#pragma once
// The library's bound held by whatever adds an item to it. Every listing scans the
// whole library and fails once it holds more items than its bound, so an import that
// would pass the bound is refused before its document is written, and a recording is
// refused before it starts: the ids a delete needs stay readable. The callers
// serialise these checks with the writes they guard and count a recording that runs
// (it is sealed into the library when it ends) as an item already there.
#include <cstddef>
#include <string>
#include <vector>

#include "library/imports.h"
#include "library/library.h"

namespace kova::audio {

// The scan of `roots` (and the imports of `engine_data_folder`) must succeed and,
// with `running_recordings` added, hold fewer than kMostLibraryItems items;
// "library_limit" with the scan's own text otherwise.
EngineResult<void> check_library_room(LibraryServices services, const std::string& engine_data_folder,
                                      const std::vector<std::string>& roots, std::size_t running_recordings);

// `check_library_room`, then `import_user_file`; nothing is written when the check fails.
EngineResult<ImportEntry> import_into_library(ImportServices services, platform::Directories& directories,
                                              const std::string& engine_data_folder,
                                              const std::vector<std::string>& roots, const std::string& chosen_path,
                                              const DecodedMediaSummary& summary, std::size_t running_recordings);

}  // namespace kova::audio
