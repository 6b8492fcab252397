#include "separation/derived_files.h"

#include "documents/document_io.h"

namespace kova::audio {

EngineResult<CheckedPath> derived_file_path(platform::FileSystem& files, const std::string& base,
                                            std::string_view key, std::string_view name) {
  auto derived = join_safe_entry(files, base, "derived");
  if (!derived) return derived;
  auto folder = join_safe_entry(files, *derived, key);
  if (!folder) return folder;
  if (auto made = create_folder_chain(files, folder->text()); !made) return std::unexpected(made.error());
  auto created = check_safe_path(files, folder->text());
  if (!created) return created;
  return join_safe_entry(files, *created, name);
}

}  // namespace kova::audio
