#include "platform/sim/files/sim_directories.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "platform/sim/files/sim_files.h"

namespace kova::platform::sim {
namespace {

// Whether the entry names a folder, following a link as the listing's attributes do.
bool names_folder(const std::string& folder, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::stat((folder + "/" + entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

SysResult<std::vector<DirectoryEntry>> SimDirectories::list(const std::string& folder) {
  if (auto code = faults_.check("FindFirstFileW")) return sys_fail(*code);
  const auto host = volumes_.host_path(folder);
  if (!host) return std::unexpected(host.error());
  // The host's entries as they come: a writer lists its folder for every new
  // document, so nothing is built per entry beyond its name.
  DIR* dir = ::opendir(host->c_str());
  if (!dir) {
    if (errno == ENOENT) return sys_fail(win32::kPathNotFound);
    if (errno == ENOTDIR) return sys_fail(win32::kDirectory);
    if (errno == EACCES) return sys_fail(win32::kAccessDenied);
    return sys_fail(win32::kGenFailure);
  }
  std::vector<DirectoryEntry> out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    out.push_back({std::string(name), names_folder(*host, *entry)});
  }
  ::closedir(dir);
  return out;
}

}  // namespace kova::platform::sim
