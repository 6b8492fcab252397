#include "tuning/power_limit/file_removal.h"

namespace kova::tuning::power_limit {
namespace {

bool is_not_found(const platform::SysError& error) {
  return error.code == platform::win32::kFileNotFound ||
         error.code == platform::win32::kPathNotFound;
}

}  // namespace

Result<void> remove_file_if_present(platform::FileSystem& files, const std::string& path) {
  if (auto examined = files.metadata(path); !examined) {
    if (is_not_found(examined.error())) return {};
    return fail(platform::os_error_text(examined.error()));
  }
  if (auto deleted = files.delete_file(path); !deleted)
    return fail(platform::os_error_text(deleted.error()));
  return {};
}

}  // namespace kova::tuning::power_limit
