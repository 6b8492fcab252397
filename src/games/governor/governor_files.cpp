/*
 * Finds and reads the governor's documents and keeps "not there" apart from "could not be read",
 * so a caller can fall back to a default in the first case alone.
 */
#include "games/governor/governor_files.h"

#include "storage/data_folder.h"
#include "storage/file_removal.h"

namespace kova::games::governor {

Result<bool> file_exists(GamesContext& context, const std::string& path) {
  auto meta = context.platform.files.metadata(path);
  if (!meta) {
    if (platform::is_not_found(meta.error())) return false;
    return fail(platform::os_error_text(meta.error()));
  }
  // A folder at the path is not a file, so the answer is false, not an error.
  return !meta->is_directory;
}

DocumentRead read_document(GamesContext& context, const std::string& path) {
  auto text = storage::read_own_file(context.platform, path);
  if (!text) return {std::nullopt, text.error().message};
  return {std::move(*text), std::nullopt};
}

Result<std::string> governor_file_path(GamesContext& context, const std::string& name) {
  return storage::data_file_path(context.platform.environment, name);
}

}  // namespace kova::games::governor
