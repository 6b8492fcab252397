#pragma once
// Folder listings (FindFirstFileW / FindNextFileW): the names of a folder's entries,
// "." and ".." left out, in the order the file system lists them.
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace kova::platform {

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
};

class Directories {
 public:
  virtual ~Directories() = default;
  // ERROR_PATH_NOT_FOUND when the folder does not exist.
  virtual SysResult<std::vector<DirectoryEntry>> list(const std::string& folder) = 0;
};

}  // namespace kova::platform
