#pragma once
// The library's bound held by whatever adds an item to it. Every listing scans the
// whole library and fails once it holds more items than its bound, so an import that
// would pass the bound is refused before its document is written, and a recording is
// refused before it starts: the ids a delete needs stay readable. The callers count
// what is on its way into the library and not yet in it (a recording that runs, sealed
// into the library when it ends; an import between its count and its document) as
// items already there.
#include <cstddef>
#include <string>
#include <vector>

#include "library/imports.h"
#include "library/library.h"

namespace kova::audio {

// The scan of `roots` (and the imports of `engine_data_folder`) must succeed and,
// with `items_under_way` added, hold fewer than kMostLibraryItems items;
// "library_limit" with the scan's own text otherwise.
EngineResult<void> check_library_room(LibraryServices services, const std::string& engine_data_folder,
                                      const std::vector<std::string>& roots, std::size_t items_under_way);

// `check_library_room`, then `import_user_file`; nothing is written when the check fails.
EngineResult<ImportEntry> import_into_library(ImportServices services, platform::Directories& directories,
                                              const std::string& engine_data_folder,
                                              const std::vector<std::string>& roots, const std::string& chosen_path,
                                              const DecodedMediaSummary& summary, std::size_t items_under_way);

}  // namespace kova::audio
