#pragma once
// A file the PresentMon paths may read or run: it is there, is no folder and is no
// link. A look that fails is that failure, never "no such file".
#include <string>

#include "platform/files.h"
#include "storage/presence.h"

namespace kova::measure {

inline platform::SysResult<bool> plain_file_present(platform::FileSystem& files, const std::string& path) {
  auto meta = storage::link_metadata_if_present(files, path);
  if (!meta) return std::unexpected(meta.error());
  return meta->has_value() && !(*meta)->is_directory && !(*meta)->is_symlink;
}

// The message of a look at `path` that failed.
inline std::string failed_look_message(const std::string& path, const platform::SysError& error) {
  return "查看 " + path + " 失败: " + platform::os_error_text(error);
}

}  // namespace kova::measure
