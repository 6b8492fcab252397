#pragma once
// The host folders behind the machine's folders, made with every folder above them.
#include <string>

#include "platform/files.h"

namespace kova::platform::sim {

// Makes `path` (a host path, "/" between its parts) and the folders above it; one
// already there is kept.
void make_host_folders(FileSystem& host_files, const std::string& path);

}  // namespace kova::platform::sim
