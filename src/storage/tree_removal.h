#pragma once
// Removing a folder with everything in it, links never followed: a symbolic link or
// junction met on the way (or at the top) is removed itself and its target stays.
#include <string>

#include "platform/directories.h"
#include "platform/files.h"

namespace kova::storage {

// Removes the entry at `path` and, when it is a plain folder, everything below it
// first. The first failure ends the removal with the system's error; what was removed
// before stays removed. Nothing at `path` is a failure ("not found") like any other.
platform::SysResult<void> remove_tree(platform::FileSystem& files, platform::Directories& directories,
                                      const std::string& path);

}  // namespace kova::storage
