#pragma once
// A file the PresentMon paths may read or run: it exists, is no folder and is no link.
#include <string>

#include "platform/files.h"

namespace kova::measure {

inline bool is_plain_file(platform::FileSystem& files, const std::string& path) {
  auto meta = files.link_metadata(path);
  return meta && !meta->is_directory && !meta->is_symlink;
}

}  // namespace kova::measure
