#include "library/library_import.h"

namespace kova::audio {

EngineResult<ImportEntry> import_into_library(ImportServices services, platform::Directories& directories,
                                              const std::string& engine_data_folder,
                                              const std::vector<std::string>& roots, const std::string& chosen_path,
                                              const DecodedMediaSummary& summary) {
  auto scan = scan_recordings_library({services.files, directories}, engine_data_folder, roots);
  if (!scan) return std::unexpected(scan.error());
  if (scan->entries.size() + scan->issues.size() >= kMostLibraryItems)
    return engine_fail("library_limit", kLibraryItemsLimitText);
  return import_user_file(services, engine_data_folder, chosen_path, summary);
}

}  // namespace kova::audio
