#include "platform/sim/files/host_folders.h"

namespace kova::platform::sim {

void make_host_folders(FileSystem& host_files, const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') (void)host_files.create_directory(path.substr(0, i));
}

}  // namespace kova::platform::sim
