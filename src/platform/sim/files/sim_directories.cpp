#include "platform/sim/files/sim_directories.h"

#include <filesystem>

#include "platform/sim/files/sim_files.h"

namespace kova::platform::sim {

SysResult<std::vector<DirectoryEntry>> SimDirectories::list(const std::string& folder) {
  if (auto code = faults_.check("FindFirstFileW")) return sys_fail(*code);
  const auto host = volumes_.host_path(folder);
  if (!host) return std::unexpected(host.error());
  std::error_code ec;
  std::filesystem::directory_iterator it(*host, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return sys_fail(win32::kPathNotFound);
    if (ec == std::errc::not_a_directory) return sys_fail(win32::kDirectory);
    if (ec == std::errc::permission_denied) return sys_fail(win32::kAccessDenied);
    return sys_fail(win32::kGenFailure);
  }
  std::vector<DirectoryEntry> out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back({it->path().filename().string(), it->is_directory(ec)});
  }
  return out;
}

}  // namespace kova::platform::sim
