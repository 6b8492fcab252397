#include "storage/file_removal.h"

namespace kova::storage {

Result<void> remove_file_if_present(platform::FileSystem& files, const std::string& path) {
  if (auto examined = files.metadata(path); !examined) {
    if (platform::is_not_found(examined.error())) return {};
    return fail(platform::os_error_text(examined.error()));
  }
  auto deleted = files.delete_file(path);
  if (!deleted && !platform::is_not_found(deleted.error()))
    return fail(platform::os_error_text(deleted.error()));
  return {};
}

}  // namespace kova::storage
