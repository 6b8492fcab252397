#include "library/library_import.h"

namespace kova::audio {

EngineResult<void> check_library_room(LibraryServices services, const std::string& engine_data_folder,
                                      const std::vector<std::string>& roots, std::size_t items_under_way) {
  auto scan = scan_recordings_library(services, engine_data_folder, roots);
  if (!scan) return std::unexpected(scan.error());
  if (scan->entries.size() + scan->issues.size() + items_under_way >= kMostLibraryItems)
    return engine_fail("library_limit", kLibraryItemsLimitText);
  return {};
}

EngineResult<ImportEntry> import_into_library(ImportServices services, platform::Directories& directories,
                                              const std::string& engine_data_folder,
                                              const std::vector<std::string>& roots, const std::string& chosen_path,
                                              const DecodedMediaSummary& summary, std::size_t items_under_way) {
  if (auto room = check_library_room({services.files, directories}, engine_data_folder, roots, items_under_way);
      !room)
    return std::unexpected(room.error());
  return import_user_file(services, engine_data_folder, chosen_path, summary);
}

}  // namespace kova::audio
