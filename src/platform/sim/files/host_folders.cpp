#include "platform/sim/files/host_folders.h"

#include "platform/sys_error.h"

namespace kova::platform::sim {

void make_host_folders(FileSystem& host_files, const std::string& path) {
  // Every start makes the machine's folders; on a machine that has them, one call per
  // folder finds it there instead of one per folder above it.
  auto made = host_files.create_directory(path);
  if (made || made.error().code == win32::kAlreadyExists) return;
  for (std::size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') (void)host_files.create_directory(path.substr(0, i));
}

}  // namespace kova::platform::sim
